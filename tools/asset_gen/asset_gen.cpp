// Build-time generator of the embedded asset table.
//
//   qarn_asset_gen <page build folder> <output folder>
//
// Every file of the page's build output becomes one Brotli stream (quality 11,
// 22-bit window) in <output>/blobs/, which <output>/embedded_assets.S pulls into
// the executable with .incbin. <output>/embedded_assets.cpp holds the sorted key
// table, the SHA-256 hash of every script file ("'sha256-<base64>'") and, per
// HTML page, the hashes of its inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    fs::path path;
    std::string raw;
    std::string compressed;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
        try {
            if (read_file(p) == content) return;
        } catch (...) {}
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 1024, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const uint8_t*>(raw.data()),
                               &size, reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// Hashes of the inline <script> elements of an HTML page (those without src).
std::vector<std::string> inline_script_hashes(const std::string& html) {
    std::vector<std::string> out;
    const std::string l = lower(html);
    std::size_t pos = 0;
    while ((pos = l.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = l.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = l.substr(pos, tag_end - pos);
        std::size_t close = l.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        if (!has_src) out.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        pos = close;
    }
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qarn_asset_gen <page build folder> <output folder>\n";
        return 2;
    }
    try {
        const fs::path dist = fs::absolute(argv[1]);
        const fs::path out = fs::absolute(argv[2]);
        fs::create_directories(out / "blobs");

        std::vector<File> files;
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), dist).generic_string();
            files.push_back(File{"/" + rel, e.path(), read_file(e.path()), {}});
        }
        if (files.empty()) throw std::runtime_error("the page build folder " + dist.string() + " holds no file");
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

        // Quality 11 is slow on the main bundle: compress the files in parallel.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        std::atomic<bool> failed{false};
        unsigned n =
            std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), static_cast<unsigned>(files.size())));
        for (unsigned t = 0; t < n; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < files.size();) {
                    try {
                        files[i].compressed = compress(files[i].raw);
                    } catch (...) {
                        failed = true;
                    }
                }
            });
        for (auto& w : workers) w.join();
        if (failed) throw std::runtime_error("brotli compression failed");

        std::ostringstream as;
        as << "/* Generated by tools/asset_gen from the page build output: do not edit. */\n";
        as << "\t.section .rodata.qarn_assets,\"a\"\n";
        std::ostringstream cpp;
        cpp << "// Generated by tools/asset_gen from the page build output: do not edit.\n";
        cpp << "#include \"assets.hpp\"\n\n";
        cpp << "extern \"C\" {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path blob = out / "blobs" / (std::to_string(i) + ".br");
            write_if_changed(blob, files[i].compressed);
            // The digest ties the assembler source to the blob's content, so a changed
            // blob always rebuilds the object that includes it.
            as << "/* " << sha256_source(files[i].compressed) << " */\n";
            as << "\t.balign 16\n\t.globl qarn_asset_blob_" << i << "\nqarn_asset_blob_" << i << ":\n\t.incbin "
               << cpp_string(blob.string()) << "\n";
            cpp << "extern const unsigned char qarn_asset_blob_" << i << "[];\n";
        }
        as << "\t.section .note.GNU-stack,\"\",@progbits\n";
        cpp << "}\n\nnamespace qarn_wallet_lib::assets {\nnamespace {\n";
        cpp << "const AssetEntry ENTRIES[] = {\n";
        std::size_t raw_total = 0, packed_total = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            cpp << "    {" << cpp_string(files[i].key) << ", qarn_asset_blob_" << i << ", "
                << files[i].compressed.size() << "u, " << files[i].raw.size() << "u},\n";
            raw_total += files[i].raw.size();
            packed_total += files[i].compressed.size();
        }
        cpp << "};\n";
        cpp << "const std::string_view SCRIPT_HASHES[] = {\n";
        std::size_t scripts = 0;
        for (const auto& f : files)
            if (ends_with(f.key, ".js")) {
                cpp << "    " << cpp_string(sha256_source(f.raw)) << ",\n";
                ++scripts;
            }
        if (scripts == 0) cpp << "    \"\",\n";  // keeps the array non-empty; trimmed below
        cpp << "};\n";
        std::vector<std::pair<std::string, std::vector<std::string>>> pages;
        for (const auto& f : files)
            if (ends_with(f.key, ".html")) pages.emplace_back(f.key, inline_script_hashes(f.raw));
        for (std::size_t p = 0; p < pages.size(); ++p) {
            cpp << "const std::string_view PAGE_" << p << "[] = {";
            for (const auto& h : pages[p].second) cpp << cpp_string(h) << ", ";
            if (pages[p].second.empty()) cpp << "\"\"";
            cpp << "};\n";
        }
        cpp << "const PageHashes PAGES[] = {\n";
        for (std::size_t p = 0; p < pages.size(); ++p)
            cpp << "    {" << cpp_string(pages[p].first) << ", std::span<const std::string_view>(PAGE_" << p << ", "
                << pages[p].second.size() << ")},\n";
        if (pages.empty()) cpp << "    {\"\", {}},\n";
        cpp << "};\n";
        cpp << "const AssetTable TABLE{ENTRIES, std::span<const std::string_view>(SCRIPT_HASHES, " << scripts
            << "), std::span<const PageHashes>(PAGES, " << pages.size() << ")};\n";
        cpp << "}  // namespace\n\n";
        cpp << "// " << files.size() << " files, " << raw_total << " bytes, " << packed_total << " bytes compressed.\n";
        cpp << "const AssetTable& embedded_table() { return TABLE; }\n\n}  // namespace qarn_wallet_lib::assets\n";

        write_if_changed(out / "embedded_assets.S", as.str());
        write_if_changed(out / "embedded_assets.cpp", cpp.str());
        std::cout << "embedded " << files.size() << " files: " << raw_total << " bytes, " << packed_total
                  << " compressed, " << scripts << " script hashes\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qarn_asset_gen: " << e.what() << "\n";
        return 1;
    }
}
