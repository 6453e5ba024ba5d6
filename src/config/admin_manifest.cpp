/*
 * Finds the manifest, reads it whole, parses it and checks the port, each step returning at once
 * with the path in its error. The field tables tie JSON names to struct members, and the nested
 * section is read through a table of its own.
 */
#include "config/admin_manifest.h"

#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "json/reader.h"

namespace sandbox {
namespace {

struct AdminSection {
  // Stays 0 when the key is absent, which the range check in loadAdminPort then rejects.
  std::int64_t port = 0;
};

struct Manifest {
  AdminSection admin;
};

constexpr JsonField<AdminSection> kAdminFields[] = {
    {"port", readMember<&AdminSection::port, readInt64>},
};

Result<void> readAdminSection(JsonValue value, AdminSection& out) {
  return readObject(value, out, kAdminFields);
}

constexpr JsonField<Manifest> kManifestFields[] = {
    {"admin", readMember<&Manifest::admin, readAdminSection>},
};

std::string manifestPath(const std::string& configPath) {
  namespace fs = std::filesystem;
  // getenv gives null for an unset variable, so that is tested before the first character.
  const char* versionDir = std::getenv("LM_VERSION_DIR");
  const fs::path dir = versionDir != nullptr && *versionDir != '\0'
                           ? fs::path(versionDir)
                           : fs::path(configPath).parent_path();
  // A bare configuration file name leaves the directory empty: the current one.
  return (dir / "manifest.json").lexically_normal().string();
}

}  // namespace

Result<std::uint16_t> loadAdminPort(const std::string& configPath) {
  const std::string path = manifestPath(configPath);
  const auto text = readWholeFile(path);
  if (!text) return std::unexpected(wrap("read " + path + ": ", text.error()));
  simdjson::dom::parser parser;
  const auto value = parseJson(parser, *text);
  if (!value) return std::unexpected(wrap("parse " + path + ": ", value.error()));
  Manifest manifest;
  if (auto read = readObject(*value, manifest, kManifestFields); !read) {
    return std::unexpected(wrap("parse " + path + ": ", read.error()));
  }
  // Checked at 64 bits before narrowing: 65537 cast straight to 16 bits would become port 1.
  const std::int64_t port = manifest.admin.port;
  if (port < 1 || port > 65535) {
    return fail(path + ": admin.port " + std::to_string(port) +
                " is missing or out of range 1-65535");
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace sandbox
