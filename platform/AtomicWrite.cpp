// Writing a file in place atomically: a temporary file created exclusively in the
// destination's folder (never through a link), written, flushed, given the mode of
// the file it replaces, moved over the destination's name, and the folder flushed.
// On any failure the temporary file is removed and the destination stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/ImageFileInternal.h"

namespace imagefile_detail {

AtomicWriteHooks& TestHooks() {
    static AtomicWriteHooks hooks;
    return hooks;
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string Errno() { return std::strerror(errno); }

// The process's file-creation mask, read without changing it (the kernel reports it
// in /proc since Linux 4.7); other threads may be creating files meanwhile.
mode_t CurrentUmask() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    return 022;
}

// ".<name>.<16 hex digits>.tmp": hidden, never ending in the image's extension, so a
// leftover is not taken for a picture.
std::string RandomTempName(const std::string& base) {
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                              (static_cast<uint64_t>(::getpid()) << 32)};
    static const char kHex[] = "0123456789abcdef";
    std::string tag;
    uint64_t v = random();
    for (int i = 0; i < 16; ++i, v >>= 4) tag += kHex[v & 15];
    return "." + base + "." + tag + ".tmp";
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min(kAtomicPieceBytes, bytes.size() - done);
        const ssize_t n = ::write(fd, bytes.data() + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(path, "cannot write the file: " + (n < 0 ? Errno() : std::string("no space written")));
        done += static_cast<size_t>(n);
        if (TestHooks().afterPiece) TestHooks().afterPiece(done);
    }
}

}  // namespace

void WriteBytesAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path p(path);
    const std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..") Fail(path, "not a file name");
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) Fail(path, "cannot open its folder: " + Errno());

    // What is at the name now: a regular file keeps its mode; a folder or a link is
    // not replaced.
    mode_t mode = 0666;
    bool existing = false;
    struct stat st {};
    if (::fstatat(dir.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) Fail(path, "is a symbolic link; it is not replaced");
        if (!S_ISREG(st.st_mode)) Fail(path, "is not a regular file; it is not replaced");
        mode = st.st_mode & 07777;
        existing = true;
    } else if (errno != ENOENT) {
        Fail(path, "cannot examine: " + Errno());
    }
    if (!existing) mode = 0666 & ~CurrentUmask();

    Fd tmp;
    std::string tmpName;
    for (int attempt = 0; attempt < 16 && tmp.fd < 0; ++attempt) {
        tmpName = TestHooks().tempName ? TestHooks().tempName(base, attempt) : std::string();
        if (tmpName.empty()) tmpName = RandomTempName(base);
        tmp.fd = ::openat(dir.fd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (tmp.fd < 0 && errno != EEXIST) Fail(path, "cannot create a file in its folder: " + Errno());
    }
    if (tmp.fd < 0) Fail(path, "cannot find a free temporary name in its folder");
    try {
        WriteAll(tmp.fd, bytes, path);
        // The replaced file's owner and group are kept where this process may set them.
        if (existing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            if (::fchown(tmp.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(tmp.fd, static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(tmp.fd, mode) != 0) Fail(path, "cannot set the file's mode: " + Errno());
        if (::fsync(tmp.fd) != 0) Fail(path, "cannot flush the file: " + Errno());
        const int fd = tmp.fd;
        tmp.fd = -1;
        if (::close(fd) != 0) Fail(path, "cannot close the file: " + Errno());
        if (::renameat(dir.fd, tmpName.c_str(), dir.fd, base.c_str()) != 0)
            Fail(path, "cannot move the written file into place: " + Errno());
    } catch (...) {
        ::unlinkat(dir.fd, tmpName.c_str(), 0);
        throw;
    }
    // The rename is done; flushing the folder makes it last over a power cut.
    if (::fsync(dir.fd) != 0) Fail(path, "the file was written but its folder cannot be flushed: " + Errno());
}

}  // namespace imagefile_detail
