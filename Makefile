# The two commands of the README: `make run` and `make test`. Both install what is missing first.
.PHONY: deps run demo test build-release build-sanitize format format-check clean

deps:
	@./scripts/install-deps

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target sandbox devhub sandboxctl

run: build-release
	./scripts/run

# A one-minute tour with sandboxctl against its own hub and service; see the README.
demo: build-release
	./scripts/demo

build-sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize

test: format-check build-sanitize
	ctest --preset sanitize

format:
	@./scripts/format

format-check: deps
	@./scripts/format --check

clean:
	rm -rf build
