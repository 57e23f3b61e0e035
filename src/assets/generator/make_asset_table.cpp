// Build tool: turns a folder of web files into the C++ source of an asset
// table (assets/asset_table.h).
//
//   davevozorar-asset-gen --dir DIR --out FILE --function NAME
//                         [--alias KEY=TARGET]...
//
// Every regular file below DIR becomes an entry keyed by its path with a
// leading "/". Pages (.html) get their style nonce placeholders and their
// script-element digests; every .js file adds its digest to the table's
// list. An alias makes KEY serve exactly the bytes of TARGET (replacing a
// file of that name); an alias whose target is missing is skipped.
// Identical contents are stored once. The output only changes when the
// input does, so rebuilds stay incremental.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "page_scan.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;  // as served, before compression
  bool page = false;
  std::vector<std::string> script_hashes;
  std::vector<std::size_t> nonce_offsets;
};

std::string content_type(const std::string& key) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".txt", "text/plain"},        {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".wasm", "application/wasm"},
      {".xml", "application/xml"},   {".webmanifest", "application/manifest+json"},
  };
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = key.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto it = types.find(ext); it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);  // always three digits: never eats a digit
      out += esc;
    }
  }
  return out + "\"";
}

void write_blob(std::ostream& out, std::size_t index, const std::string& data) {
  out << "alignas(16) const unsigned char blob_" << index << "[] =\n";
  constexpr std::size_t bytes_per_line = 64;
  if (data.empty()) out << "    \"\"";
  for (std::size_t i = 0; i < data.size(); i += bytes_per_line) {
    out << "    " << c_string(std::string_view(data).substr(i, bytes_per_line));
    if (i + bytes_per_line < data.size()) out << "\n";
  }
  out << ";\n";
}

int run(int argc, char** argv) {
  fs::path dir, out_path;
  std::string function;
  std::vector<std::pair<std::string, std::string>> aliases;
  for (int k = 1; k < argc; ++k) {
    std::string opt = argv[k];
    if (k + 1 >= argc) throw std::runtime_error("option " + opt + " needs a value");
    std::string value = argv[++k];
    if (opt == "--dir") dir = value;
    else if (opt == "--out") out_path = value;
    else if (opt == "--function") function = value;
    else if (opt == "--alias") {
      auto eq = value.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--alias wants KEY=TARGET");
      aliases.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      throw std::runtime_error("unknown option " + opt);
    }
  }
  if (dir.empty() || out_path.empty() || function.empty())
    throw std::runtime_error("--dir, --out and --function are required");

  std::map<std::string, File> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(item.path(), dir).generic_string();
    std::string bytes = read_all(item.path());
    if (ends_with(f.key, ".html") || ends_with(f.key, ".htm")) {
      auto scanned = dv::assets::scan_page(bytes);
      f.page = true;
      f.bytes = std::move(scanned.html);
      f.nonce_offsets = std::move(scanned.nonce_offsets);
      for (const auto& text : scanned.script_texts)
        f.script_hashes.push_back(dv::assets::sha256_source(text));
    } else {
      f.bytes = std::move(bytes);
    }
    files[f.key] = std::move(f);
  }
  for (const auto& [key, target] : aliases) {
    auto it = files.find(target);
    if (it == files.end()) continue;
    File copy = it->second;
    copy.key = key;
    files[key] = std::move(copy);
  }

  std::vector<std::string> script_hashes;
  for (const auto& [key, f] : files)
    if (ends_with(key, ".js")) script_hashes.push_back(dv::assets::sha256_source(f.bytes));

  std::map<std::string, std::size_t> blob_of;  // served bytes -> blob index
  std::vector<std::string> blobs;
  std::ostringstream body;
  body << "// Generated by davevozorar-asset-gen; do not edit.\n"
       << "#include \"assets/asset_table.h\"\n\nnamespace {\n\n";
  std::map<std::string, std::size_t> entry_blob;
  for (const auto& [key, f] : files) {
    auto [it, fresh] = blob_of.emplace(f.bytes, blobs.size());
    if (fresh) {
      write_blob(body, blobs.size(), compress(f.bytes));
      blobs.push_back(key);
    }
    entry_blob[key] = it->second;
  }
  body << "\nconst std::string_view script_hashes[] = {\n";
  for (const auto& h : script_hashes) body << "    " << c_string(h) << ",\n";
  body << "    \"\"};\n\n";
  std::size_t n = 0;
  for (const auto& [key, f] : files) {
    if (!f.page) {
      ++n;
      continue;
    }
    body << "const std::string_view page_hashes_" << n << "[] = {";
    for (const auto& h : f.script_hashes) body << c_string(h) << ", ";
    body << "\"\"};\nconst std::size_t nonce_offsets_" << n << "[] = {";
    for (auto o : f.nonce_offsets) body << o << ", ";
    body << "0};\n";
    ++n;
  }
  body << "\nconst dv::assets::AssetEntry entries[] = {\n";
  n = 0;
  for (const auto& [key, f] : files) {
    std::size_t b = entry_blob[key];
    body << "    {" << c_string(key) << ", " << c_string(content_type(key)) << ", {blob_" << b
         << ", sizeof blob_" << b << " - 1}, " << f.bytes.size() << ", "
         << (f.page ? "true" : "false");
    if (f.page)
      body << ", {page_hashes_" << n << ", " << f.script_hashes.size() << "}, {nonce_offsets_"
           << n << ", " << f.nonce_offsets.size() << "}";
    else
      body << ", {}, {}";
    body << "},\n";
    ++n;
  }
  if (files.empty()) body << "    {},\n";
  body << "};\n\n}  // namespace\n\nnamespace dv::assets {\n\n"
       << "const AssetTable& " << function << "() {\n"
       << "  static const AssetTable table{{entries, " << files.size() << "}, {script_hashes, "
       << script_hashes.size() << "}};\n"
       << "  return table;\n}\n\n}  // namespace dv::assets\n";

  std::string text = body.str();
  std::error_code ec;
  if (fs::exists(out_path, ec) && read_all(out_path) == text) return 0;
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "davevozorar-asset-gen: " << e.what() << "\n";
    return 1;
  }
}
