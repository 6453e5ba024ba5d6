# The two commands of the README: `make run` and `make test`. Both install what is missing first.
.PHONY: deps run demo test test-tsan build-release build-sanitize build-tsan fuzz format format-check clean

deps:
	@./scripts/install-deps

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target sandbox devhub sandboxctl

run: build-release
	./scripts/run

# A one-minute tour with sandboxctl against its own hub and service; see the README.
# `make demo REALISTIC=1` runs it on examples/realistic.yml, with fees, margin and a liquidation.
demo: build-release
	./scripts/demo

build-sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize

test: format-check build-sanitize
	ctest --preset sanitize

build-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan

# Every test under ThreadSanitizer; slower to build and run than `make test`.
test-tsan: build-tsan
	ctest --preset tsan

# Every fuzz target under libFuzzer for FUZZ_SECONDS each (default 60); see docs/fuzzing.md.
fuzz:
	@./scripts/install-deps fuzz
	./scripts/fuzz

format:
	@./scripts/format

format-check: deps
	@./scripts/format --check

clean:
	rm -rf build
