#include "platform/bundle.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/property_list.h"
#include "platform/strings_table.h"
#include "platform/text.h"

namespace pelmot::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kLprojSuffix = ".lproj";
// String tables and Info.plist files are a few kilobytes; anything this
// large is not one, and is refused rather than read into memory.
constexpr std::uintmax_t kMaxFileSize = 32 * 1024 * 1024;

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// ---- Localization tags ----------------------------------------------------

// Folder names of older bundles that spell the language out.
struct LegacyName {
  std::string_view name;
  std::string_view tag;
};
constexpr LegacyName kLegacyNames[] = {
    {"english", "en"}, {"german", "de"}, {"french", "fr"},   {"spanish", "es"},
    {"italian", "it"}, {"dutch", "nl"},  {"japanese", "ja"},
};

// The tag in one spelling: lower case, "-" between subtags, legacy names
// replaced by their language code.
std::string normalizedTag(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  for (char c : tag) {
    if (c == '_') {
      out.push_back('-');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  for (const LegacyName& legacy : kLegacyNames) {
    if (out == legacy.name) return std::string(legacy.tag);
  }
  // Chinese tags name a region more often than a script ("zh_TW" folders,
  // "zh-HK" preferences); the script is what decides the table, so it is
  // filled in: traditional for Taiwan, Hong Kong and Macao, else simplified.
  if (out.starts_with("zh-") && out.size() == 5) {
    const std::string region = out.substr(3);
    const bool traditional = region == "tw" || region == "hk" || region == "mo";
    return std::string(traditional ? "zh-hant-" : "zh-hans-") + region;
  }
  return out;
}

std::vector<std::string_view> subtags(std::string_view tag) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= tag.size()) {
    const std::size_t dash = tag.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? tag.size() : dash;
    parts.push_back(tag.substr(start, end - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return parts;
}

// XML lists start with a declaration, a document type or the plist element
// itself, possibly after a byte-order mark and white space.
bool looksLikeXml(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  bytes.remove_prefix(first);
  return bytes.starts_with("<?") || bytes.starts_with("<!") ||
         bytes.starts_with("<plist");
}

// The whole file, or an Error saying why it could not be had. Only regular
// files are read: a FIFO or device would block or never end.
Result<std::string> readFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return Error{fs::exists(path, ec) ? "not a file" : "no such file"};
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return Error{"its size is unknown"};
  if (size > kMaxFileSize) return Error{"too large"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"it cannot be opened"};
  // One read of what the size promised, not a character at a time: a
  // crafted table may be megabytes.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return Error{"a read failed"};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::optional<Bundle> Bundle::open(const std::string& path) {
  if (path.empty() || !isDirectory(path)) return std::nullopt;
  return Bundle(path);
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path_, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= kLprojSuffix.size() || !name.ends_with(kLprojSuffix)) {
      continue;
    }
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    names.push_back(name.substr(0, name.size() - kLprojSuffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> Bundle::developmentLocalization() const {
  Result<json> info = readDictionary(path_ + "/Info.plist");
  if (!info.ok()) return std::nullopt;
  auto region = info->find("CFBundleDevelopmentRegion");
  if (region == info->end() || !region->is_string()) return std::nullopt;
  std::string value = region->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> Bundle::pathForResource(
    const std::string& name, const std::string& type,
    const std::string& localization) const {
  if (name.empty()) return std::nullopt;
  std::string file = name;
  if (!type.empty()) file += "." + type;
  const std::string path =
      path_ + "/" + localization + std::string(kLprojSuffix) + "/" + file;
  if (!isRegularFile(path)) return std::nullopt;
  return path;
}

std::vector<std::string> preferredLocalizations(
    const std::vector<std::string>& available,
    const std::vector<std::string>& preferences,
    const std::optional<std::string>& development) {
  std::vector<std::string> normalized;
  normalized.reserve(available.size());
  for (const std::string& tag : available) {
    normalized.push_back(normalizedTag(tag));
  }

  for (const std::string& preference : preferences) {
    const std::string wanted = normalizedTag(preference);
    if (wanted.empty()) continue;
    const std::vector<std::string_view> wantedParts = subtags(wanted);

    // Rank of each candidate: an exact tag first; then a tag that is a
    // shorter form of the preference ("de" for "de-DE"), the longer the
    // better; then any other tag of the language, those sharing more leading
    // subtags first. Ties keep the order of `available`.
    struct Candidate {
      int rank;
      std::size_t shared;
      std::size_t index;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < available.size(); ++i) {
      const std::vector<std::string_view> parts = subtags(normalized[i]);
      if (parts.front() != wantedParts.front()) continue;
      std::size_t shared = 0;
      while (shared < parts.size() && shared < wantedParts.size() &&
             parts[shared] == wantedParts[shared]) {
        ++shared;
      }
      int rank = 2;
      if (normalized[i] == wanted) {
        rank = 0;
      } else if (shared == parts.size()) {
        rank = 1;
      }
      candidates.push_back(Candidate{rank, shared, i});
    }
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                       if (a.rank != b.rank) return a.rank < b.rank;
                       return a.shared > b.shared;
                     });
    std::vector<std::string> picked;
    for (const Candidate& c : candidates) picked.push_back(available[c.index]);
    return picked;
  }

  if (development) {
    const std::string wanted = normalizedTag(*development);
    for (std::size_t i = 0; i < available.size(); ++i) {
      if (normalized[i] == wanted) return {available[i]};
    }
  }
  return {};
}

Result<json> readDictionary(const std::string& path) {
  const auto failure = [&](const std::string& reason) {
    return Error{"the file \"" + path + "\" cannot be read: " + reason};
  };
  Result<std::string> bytes = readFile(path);
  if (!bytes.ok()) return failure(bytes.error().message);

  Result<json> table = Error{};
  if (std::string_view(*bytes).starts_with("bplist")) {
    table = parseBinaryPropertyList(*bytes);
  } else if (looksLikeXml(*bytes)) {
    table = parseXmlPropertyList(*bytes);
  } else {
    table = parseStringsTable(*bytes);
  }
  if (!table.ok()) return failure(table.error().message);
  if (!table->is_object()) return failure("not a dictionary");
  return table;
}

}  // namespace pelmot::platform
