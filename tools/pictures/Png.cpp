// The PNG of an image surface. See Png.h.
//
// Made here rather than by cairo's writer, which compresses the rows one by
// one with zlib at its default level. A small picture (a thumbnail) is
// deflated whole by libdeflate at its fastest level, on the calling thread.
// A large one (a chart of many nodes: megabytes of rows) is cut into bands of
// rows, each converted (once it is painted) and deflated by zlib on one of
// several threads (kept from one picture to the next: RunInBands), as pigz
// does: every band but the last ends with a sync flush (an empty
// stored block, so the next band's blocks start on a byte), only the first carries the stream's header and the last its
// final block, and the Adler-32 of the whole is combined from the bands'. The bands together are one zlib stream,
// stored in one IDAT chunk; libpng writes the file's chunks around it.
#include "tools/pictures/Png.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vesko::pictures {
namespace {

constexpr int kPngCompression = 1;
// The rows' bytes of a band (about): large enough that handing a band to a
// thread and a band's fresh dictionary cost little, small enough that a
// chart's bands keep a machine's cores busy and that the band stored last,
// once the labels are painted, is short (a 64-node chart: 30 bands).
constexpr size_t kBandBytes = size_t(256) << 10;

void PngAppend(png_structp png, png_bytep data, size_t length) {
    try {
        static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}
void PngFlush(png_structp) {}
void PngWarning(png_structp, png_const_charp) {}
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// One row of cairo's pixels (native-endian 32-bit words, alpha premultiplied)
// as PNG's bytes: RGB, or RGBA with the alpha divided out.
void PngRow(const unsigned char* from, int width, bool alpha, unsigned char* __restrict to) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(from);
    if (!alpha) {
        // Four pixels at a time as three words of their bytes R, G, B, on
        // a machine that stores a word's low byte first.
        int x = 0;
        if constexpr (std::endian::native == std::endian::little)
            for (; x + 4 <= width; x += 4, to += 12) {
                const uint32_t q0 = __builtin_bswap32(pixels[x]) >> 8, q1 = __builtin_bswap32(pixels[x + 1]) >> 8;
                const uint32_t q2 = __builtin_bswap32(pixels[x + 2]) >> 8, q3 = __builtin_bswap32(pixels[x + 3]) >> 8;
                const uint32_t words[3] = {q0 | q1 << 24, q1 >> 8 | q2 << 16, q2 >> 16 | q3 << 8};
                std::memcpy(to, words, sizeof words);
            }
        for (; x < width; ++x, to += 3) {
            const uint32_t p = pixels[x];
            to[0] = static_cast<unsigned char>(p >> 16);
            to[1] = static_cast<unsigned char>(p >> 8);
            to[2] = static_cast<unsigned char>(p);
        }
        return;
    }
    for (int x = 0; x < width; ++x, to += 4) {
        const uint32_t p = pixels[x];
        const unsigned a = p >> 24;
        if (a == 0) {
            to[0] = to[1] = to[2] = to[3] = 0;
            continue;
        }
        const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        to[0] = static_cast<unsigned char>((r * 255 + a / 2) / a);
        to[1] = static_cast<unsigned char>((g * 255 + a / 2) / a);
        to[2] = static_cast<unsigned char>((b * 255 + a / 2) / a);
        to[3] = static_cast<unsigned char>(a);
    }
}

// The pixels of an image surface, and where its PNG rows go.
struct Image {
    const unsigned char* data = nullptr;
    int width = 0, height = 0, stride = 0;
    bool alpha = false;
    size_t RowBytes() const { return size_t(width) * (alpha ? 4 : 3) + 1; }
};

Image ImageOf(cairo_surface_t* surface) {
    return {cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
            cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
            cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32};
}

// Rows [first, last) of the image as PNG stores them before compression,
// each after its filter's byte. No filter: on a chart's flat colours and
// text, deflate finds the repeats of the unfiltered pixels as well as of
// filtered ones, and stores them smaller.
void ConvertRows(const Image& image, int first, int last, unsigned char* rows) {
    const size_t bytes = image.RowBytes();
    for (int y = first; y < last; ++y) {
        unsigned char* to = rows + size_t(y) * bytes;
        to[0] = 0;  // the filter "none"
        PngRow(image.data + ptrdiff_t(y) * image.stride, image.width, image.alpha, to + 1);
    }
}

KeptBuffer& RowsBuffer() {
    static KeptBuffer buffer;
    return buffer;
}

struct Deflater {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kPngCompression);
    ~Deflater() { libdeflate_free_compressor(compressor); }
};

// The zlib stream of the whole image, by libdeflate; empty when it cannot be
// made.
std::string DeflatedWhole(const Image& image, const RowsPainted& painted) {
    static const Deflater deflater;
    if (painted.paint) painted.paint();
    if (painted.ready && !painted.ready(0, image.height)) return {};
    const size_t size = size_t(image.height) * image.RowBytes();
    unsigned char* rows = RowsBuffer().At(size);
    ConvertRows(image, 0, image.height, rows);
    if (deflater.compressor == nullptr) return {};
    static KeptBuffer buffer;
    const size_t bound = libdeflate_zlib_compress_bound(deflater.compressor, size);
    unsigned char* out = buffer.At(bound);
    const size_t made = libdeflate_zlib_compress(deflater.compressor, rows, size, out, bound);
    return std::string(reinterpret_cast<const char*>(out), made);
}

// The deflater of one band, kept from one picture to the next (its window
// and tables are a quarter of a megabyte). The first band's stream carries
// the zlib header; the others are raw deflate.
struct BandDeflater {
    z_stream z{};
    bool ready = false;
    KeptBuffer out;
    size_t made = 0;
    uLong adler = 0;
    size_t in = 0;
    bool ok = false;

    BandDeflater() = default;
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;
    ~BandDeflater() {
        if (ready) deflateEnd(&z);
    }

    bool Start(bool header) {
        if (ready) return deflateReset(&z) == Z_OK;
        ready = deflateInit2(&z, kPngCompression, Z_DEFLATED, header ? MAX_WBITS : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
                Z_OK;
        return ready;
    }
};

// Converts and deflates rows [first, last) into `band`: ends with a sync
// flush, or with the final block when `last` is the image's end.
void DeflateBand(const Image& image, unsigned char* rows, int first, int last, bool header, BandDeflater& band) {
    band.ok = false;
    ConvertRows(image, first, last, rows);
    const size_t bytes = image.RowBytes();
    unsigned char* from = rows + size_t(first) * bytes;
    band.in = size_t(last - first) * bytes;
    if (band.in > UINT32_MAX / 2) return;  // past what one call of zlib's takes
    band.adler = libdeflate_adler32(1, from, band.in);
    if (!band.Start(header)) return;
    const bool final = last == image.height;
    // Room for the stored form of every byte, and for the flush's empty
    // stored block.
    const size_t room = deflateBound(&band.z, uLong(band.in)) + 64;
    band.z.next_in = from;
    band.z.avail_in = uInt(band.in);
    band.z.next_out = band.out.At(room);
    band.z.avail_out = uInt(room);
    const int status = deflate(&band.z, final ? Z_FINISH : Z_SYNC_FLUSH);
    band.made = room - band.z.avail_out;
    band.ok = final ? status == Z_STREAM_END : status == Z_OK && band.z.avail_in == 0 && band.z.avail_out > 0;
}

// The zlib stream of the image deflated in `count` bands on up to as many
// threads; empty when it cannot be made.
std::string DeflatedInBands(const Image& image, int count, const RowsPainted& painted) {
    static std::vector<std::unique_ptr<BandDeflater>> bands;
    while (bands.size() < size_t(count)) bands.push_back(std::make_unique<BandDeflater>());
    const size_t bytes = image.RowBytes();
    unsigned char* rows = RowsBuffer().At(size_t(image.height) * bytes);
    const auto firstRow = [&](int band) { return int(int64_t(image.height) * band / count); };

    // The painter first, so that it has begun before any band waits for it.
    const int painter = painted.paint ? 1 : 0;
    RunInBands(count + painter, [&](int task) {
        if (task < painter) {
            painted.paint();
            return;
        }
        const int b = task - painter;
        try {
            if (painted.ready && !painted.ready(firstRow(b), firstRow(b + 1))) {
                bands[size_t(b)]->ok = false;
                return;
            }
            DeflateBand(image, rows, firstRow(b), firstRow(b + 1), b == 0, *bands[size_t(b)]);
        } catch (...) {
            bands[size_t(b)]->ok = false;  // no memory for its output: the PNG cannot be made
        }
    });

    std::string out;
    size_t size = 4;
    for (int b = 0; b < count; ++b) {
        if (!bands[size_t(b)]->ok) return {};
        size += bands[size_t(b)]->made;
    }
    out.reserve(size);
    uLong adler = 1;
    for (int b = 0; b < count; ++b) {
        const BandDeflater& band = *bands[size_t(b)];
        out.append(reinterpret_cast<const char*>(band.out.bytes.get()), band.made);
        adler = b == 0 ? band.adler : adler32_combine(adler, band.adler, z_off_t(band.in));
    }
    // The stream's end: the Adler-32 of all the rows, most significant byte
    // first.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xff);
    return out;
}

// The helper threads of RunInBands, waiting for bands to do. Never
// destroyed: its helpers wait for work for the life of the process, and a
// process forked from it (which has none of them, only a copy of their
// memory) must neither wait for them nor tear down what they wait on; there
// the calling thread does every band.
class BandThreads {
public:
    static BandThreads& Get() {
        static BandThreads* threads = new BandThreads;
        return *threads;
    }

    void Run(int count, const std::function<void(int)>& work) {
        const std::lock_guard<std::mutex> onePicture(calls_);
        Grow(std::min(count, int(std::max(1u, std::thread::hardware_concurrency()))) - 1);
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = finished_ = 0;
        wake_.notify_all();
        while (next_ < count_) {
            const int band = next_++;
            lock.unlock();
            work(band);
            lock.lock();
            ++finished_;
        }
        done_.wait(lock, [&] { return finished_ == count_; });
        work_ = nullptr;
    }

private:
    BandThreads() = default;

    void Grow(int wanted) {
        try {
            for (; helpers_ < wanted; ++helpers_) std::thread([this] { Serve(); }).detach();
        } catch (...) {
            // Fewer helpers than asked: the calling thread does the rest.
        }
    }

    [[noreturn]] void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return work_ != nullptr && next_ < count_; });
            const int band = next_++;
            const std::function<void(int)>& work = *work_;
            lock.unlock();
            work(band);
            lock.lock();
            if (++finished_ == count_) done_.notify_all();
        }
    }

    std::mutex calls_;  // one picture's bands at a time
    int helpers_ = 0;   // under calls_
    std::mutex mutex_;  // the fields below
    std::condition_variable wake_, done_;
    const std::function<void(int)>* work_ = nullptr;
    int count_ = 0, next_ = 0, finished_ = 0;
};

// Appends the PNG of the image to `out`: its header, its compressed rows as
// one IDAT chunk, its end. False when libpng fails. No C++ object lives
// between the setjmp and libpng's calls that may jump.
bool EncodePng(png_uint_32 width, png_uint_32 height, bool alpha, const std::string& idat, std::string* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, PngAppend, PngFlush);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), reinterpret_cast<png_const_bytep>(idat.data()),
                    idat.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void RunInBands(int count, const std::function<void(int)>& work) {
    if (count <= 1) {
        if (count == 1) work(0);
        return;
    }
    BandThreads::Get().Run(count, work);
}

int PngBandsFor(int width, int height, bool alpha) {
    const size_t rows = size_t(std::max(0, height)) * (size_t(std::max(0, width)) * (alpha ? 4 : 3) + 1);
    const size_t bands = rows / kBandBytes;
    return bands < 2 ? 1 : int(std::min<size_t>(bands, kMostBands));
}

std::string PngOfImage(cairo_surface_t* surface, int bands, const RowsPainted& painted) {
    cairo_surface_flush(surface);
    const Image image = ImageOf(surface);
    if (image.data == nullptr || image.width <= 0 || image.height <= 0)
        throw std::runtime_error("cannot be drawn: the PNG cannot be made");
    if (bands <= 0) bands = PngBandsFor(image.width, image.height, image.alpha);
    bands = std::clamp(bands, 1, std::min(kMostBands, image.height));
    const std::string idat = bands == 1 ? DeflatedWhole(image, painted) : DeflatedInBands(image, bands, painted);
    std::string out;
    if (idat.empty() || !EncodePng(png_uint_32(image.width), png_uint_32(image.height), image.alpha, idat, &out))
        throw std::runtime_error("cannot be drawn: the PNG cannot be made");
    return out;
}

}  // namespace vesko::pictures
