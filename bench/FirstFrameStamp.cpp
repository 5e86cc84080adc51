// Preloaded into a program on an X server, it writes the wall-clock time (ns since the epoch)
// of the program's first image put to the server, its first painted frame, to the file named by
// FIRST_FRAME_STAMP. Qt's xcb backing store puts every frame with one of these two calls.
// With FIRST_FRAME_EXIT set, the program ends once that image is put: a profile of the start
// alone (perf record -- PROGRAM). FIRST_FRAME_STATE names a file for what the process holds at
// that moment: its thread count, then each image format plugin mapped (/proc/self/maps), then
// each library of the HTTP client mapped (libssl, libcrypto, libpsl), which the frame needs none of.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <initializer_list>
#include <unistd.h>

extern "C" {
struct xcb_connection_t;
struct xcb_void_cookie_t {
    unsigned int sequence;
};
}

namespace {

// Copies, from the first of the texts that each line of the file holds on, the lines that hold
// one; a line equal to the one copied before it is left out (a library mapped in several parts).
void copyLines(const char *from, FILE *to, std::initializer_list<const char *> containing)
{
    if (FILE *in = std::fopen(from, "r")) {
        char line[4096];
        char last[4096] = "";
        while (std::fgets(line, sizeof line, in)) {
            for (const char *text : containing) {
                const char *found = std::strstr(line, text);
                if (found && std::strcmp(found, last) != 0) {
                    std::snprintf(last, sizeof last, "%s", found);
                    std::fputs(found, to);
                }
                if (found) {
                    break;
                }
            }
        }
        std::fclose(in);
    }
}

void writeState()
{
    if (const char *path = std::getenv("FIRST_FRAME_STATE")) {
        if (FILE *file = std::fopen(path, "w")) {
            copyLines("/proc/self/status", file, {"Threads:"});
            // One reading of the maps, for each read costs the measured start alike.
            copyLines("/proc/self/maps", file,
                      {"/imageformats/", "/libssl.so", "/libcrypto.so", "/libpsl.so"});
            std::fclose(file);
        }
    }
}

void stampOnce()
{
    static bool stamped = false;
    if (stamped) {
        return;
    }
    stamped = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char *path = std::getenv("FIRST_FRAME_STAMP")) {
        if (FILE *file = std::fopen(path, "w")) {
            std::fprintf(file, "%lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fclose(file);
        }
    }
    writeState();
}

template <typename Result>
Result endIfAsked(Result result)
{
    if (std::getenv("FIRST_FRAME_EXIT")) {
        _exit(0);
    }
    return result;
}

// The platform plugin loads the xcb libraries into a scope of its own, where RTLD_NEXT does not
// look: the real function is taken from the library by name.
template <typename Function>
Function next(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        handle = dlopen(library, RTLD_LAZY);
    }
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

extern "C" {

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t *c, uint32_t drawable, uint32_t gc,
                                    uint16_t totalWidth, uint16_t totalHeight, uint16_t srcX,
                                    uint16_t srcY, uint16_t srcWidth, uint16_t srcHeight,
                                    int16_t dstX, int16_t dstY, uint8_t depth, uint8_t format,
                                    uint8_t sendEvent, uint32_t shmseg, uint32_t offset)
{
    using Real = decltype(&xcb_shm_put_image);
    static const Real real = next<Real>("libxcb-shm.so.0", "xcb_shm_put_image");
    stampOnce();
    return endIfAsked(real(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth,
                           srcHeight, dstX, dstY, depth, format, sendEvent, shmseg, offset));
}

xcb_void_cookie_t xcb_put_image(xcb_connection_t *c, uint8_t format, uint32_t drawable, uint32_t gc,
                                uint16_t width, uint16_t height, int16_t dstX, int16_t dstY,
                                uint8_t leftPad, uint8_t depth, uint32_t dataLength,
                                const uint8_t *data)
{
    using Real = decltype(&xcb_put_image);
    static const Real real = next<Real>("libxcb.so.1", "xcb_put_image");
    stampOnce();
    return endIfAsked(
        real(c, format, drawable, gc, width, height, dstX, dstY, leftPad, depth, dataLength, data));
}

}  // extern "C"
