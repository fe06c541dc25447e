// A small stand-in for libFuzzer's driver, so that every fuzz target builds with the
// project's compiler and runs a bounded, repeatable session in the tests.
//
//   <target> [-runs=N] [-max_len=N] [-seed=N] FILE_OR_FOLDER...
//
// Each file (or every regular file of a folder) is run as it is, then N mutated
// inputs are made from them with a fixed pseudo-random sequence (bit flips, byte
// overwrites with boundary values, cuts, insertions, repeated chunks, splices of two
// seeds). A target that crashes or trips a sanitizer stops the process; the input
// that did it is written to "crash-input" in the working folder first.
//
// With ORCADA_LIBFUZZER=ON and clang the same targets link libFuzzer instead, for
// long coverage-guided runs; this file is then not used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <algorithm>
#include <csignal>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> g_current;

void SaveCurrent() {
    std::ofstream out("crash-input", std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_current.data()), static_cast<std::streamsize>(g_current.size()));
}

void OnAbort(int) {
    SaveCurrent();
    std::_Exit(1);
}

void Run(const std::vector<uint8_t>& input) {
    g_current = input;
    // A copy of exactly the input's size, so that reads past the end are caught.
    std::vector<uint8_t> exact(input);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Mutate(const std::vector<std::vector<uint8_t>>& seeds, std::mt19937_64& rng, size_t maxLen) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    const int steps = 1 + static_cast<int>(rng() % 4);
    static const uint8_t kBoundary[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    for (int s = 0; s < steps; ++s) {
        const size_t n = d.size();
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (n) d[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a boundary byte
                if (n) d[rng() % n] = kBoundary[rng() % sizeof kBoundary];
                break;
            case 2:  // a random byte
                if (n) d[rng() % n] = static_cast<uint8_t>(rng());
                break;
            case 3:  // cut the tail
                if (n) d.resize(rng() % n);
                break;
            case 4: {  // insert random bytes
                const size_t at = n ? rng() % (n + 1) : 0;
                const size_t k = 1 + rng() % 16;
                std::vector<uint8_t> add(k);
                for (auto& b : add) b = static_cast<uint8_t>(rng());
                d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
                break;
            }
            case 5: {  // repeat a chunk
                if (!n) break;
                const size_t from = rng() % n;
                const size_t k = 1 + rng() % std::min<size_t>(64, n - from);
                const size_t at = rng() % (n + 1);
                std::vector<uint8_t> chunk(d.begin() + static_cast<std::ptrdiff_t>(from),
                                           d.begin() + static_cast<std::ptrdiff_t>(from + k));
                d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                break;
            }
            case 6: {  // splice with another seed
                const auto& other = seeds[rng() % seeds.size()];
                if (!n || other.empty()) break;
                const size_t cut = rng() % n;
                const size_t from = rng() % other.size();
                d.resize(cut);
                d.insert(d.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
                break;
            }
        }
    }
    if (d.size() > maxLen) d.resize(maxLen);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 0;
    size_t maxLen = size_t{1} << 20;
    uint64_t seed = 1;
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-runs=", 0) == 0) {
            runs = std::strtol(a.c_str() + 6, nullptr, 10);
        } else if (a.rfind("-max_len=", 0) == 0) {
            maxLen = std::strtoull(a.c_str() + 9, nullptr, 10);
        } else if (a.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(a.c_str() + 6, nullptr, 10);
        } else if (!a.empty() && a[0] == '-') {
            // other libFuzzer flags are accepted and ignored
        } else {
            std::error_code ec;
            const std::filesystem::path p(a);
            if (std::filesystem::is_directory(p, ec)) {
                std::vector<std::filesystem::path> files;
                for (const auto& e : std::filesystem::directory_iterator(p))
                    if (e.is_regular_file()) files.push_back(e.path());
                std::sort(files.begin(), files.end());
                for (const auto& f : files) seeds.push_back(ReadFile(f));
            } else if (std::filesystem::is_regular_file(p, ec)) {
                seeds.push_back(ReadFile(p));
            } else {
                std::fprintf(stderr, "fuzz driver: no such file or folder: %s\n", a.c_str());
                return 2;
            }
        }
    }
    std::signal(SIGABRT, OnAbort);
    std::signal(SIGSEGV, OnAbort);
    if (seeds.empty()) seeds.push_back({});
    for (const auto& s : seeds) Run(s);
    std::mt19937_64 rng(seed);
    for (long r = 0; r < runs; ++r) Run(Mutate(seeds, rng, maxLen));
    std::printf("fuzz driver: %zu seeds, %ld mutated inputs, no failure\n", seeds.size(), runs);
    return 0;
}
