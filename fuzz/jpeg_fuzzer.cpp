// Feeds arbitrary bytes to everything that reads a JPEG photograph or layer file: TJPEGImage
// decoding at 24 and 8 bits (CMYK and the memory guard included), then, for small pictures and
// those beyond the guard, the split's band and encoder path and a merge of ten layer files with
// the input as one of them.
// For one input in four, split and merge run on threads as well and must give the same files,
// picture or error as alone (starting threads costs more than the rest of a small input).
// Where our own scan reader takes the input as plain, its coefficients must be libjpeg's.

#include "ScratchDrive.h"

#include <base/Memory.h>
#include <imaging/TJPEGImage.h>
#include <jpeg/HuffmanScan.h>
#include <jpeg/JpegCodec.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <platform/fs/Internal.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The memory guard's cap for this process: a header beyond it must end in "Out of memory"
// before anything is decoded, and the largest picture decoded stays near a megapixel.
constexpr std::uint64_t kPictureBytes = std::uint64_t(3) << 20;
// Split and merge encode and decode ten layers: they run on small pictures only.
constexpr std::uint64_t kLayerPixels = 128 * 128;
constexpr int kThreads = 3;
constexpr std::size_t kThreadedEvery = 4;

constexpr char kPhotoPath[] = "e:\\korvanta\\bmp\\fuzz.jpg";
constexpr char kEntry[] = "fuzz.jpg";
constexpr char kFolderText[] = "e:\\korvanta\\bmp";

using fuzzing::violated;

struct Fixture {
    fuzzing::ScratchDrive drive;
    std::filesystem::path photoFolder;
    std::filesystem::path layerFolder;  // the writer's folder and the reader's alike
    std::set<std::string> layerNames;
    std::vector<Bytes> baseLayers;  // a sound layer set the input joins when it cannot be split
};

Fixture* g_fixture = nullptr;

std::uint64_t pixelsOf(int width, int height) { return std::uint64_t(width) * std::uint64_t(height); }

/// The names in a folder but the commits' lock file, which a split makes once and leaves.
std::set<std::string> namesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != fs::detail::kCommitLockName)
            names.insert(entry.path().filename().string());
    return names;
}

Bytes readHostFile(const std::filesystem::path& path)
{
    Bytes bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

/// Loads and decodes the bytes as the preview does; returns whether the header was read.
bool decodeAsPicture(const Bytes& bytes, TPixelFormat format)
{
    TJPEGImage image(format);
    try {
        image.LoadFromBytes(bytes);
    } catch (const Exception&) {
        return false;
    }
    const std::uint64_t pixels = pixelsOf(image.Width(), image.Height());
    // At one byte a pixel or more, such a picture is beyond the guard in every format.
    const bool beyondGuard = pixels > kPictureBytes;
    bool failed = false;
    try {
        const TBitmap& bitmap = image.Bitmap();
        if (beyondGuard)
            violated("a picture beyond the memory guard was decoded");
        if (bitmap.Width() != image.Width() || bitmap.Height() != image.Height())
            violated("the decoded picture differs in size from its header");
        if (image.Grayscale() && bitmap.PixelFormat() != TPixelFormat::pf8bit)
            violated("a grayscale file did not decode to 8-bit greys");
        if (bitmap.PixelFormat() == TPixelFormat::pf8bit && pixels <= kLayerPixels) {
            const std::size_t colours = bitmap.Palette().size();
            if (colours == 0 || colours > 256)
                violated("an 8-bit picture without a proper palette");
            for (int y = 0; y < bitmap.Height(); ++y) {
                const std::uint8_t* row = bitmap.ScanLine(y);
                if (std::any_of(row, row + bitmap.Width(), [&](std::uint8_t i) { return i >= colours; }))
                    violated("an 8-bit pixel outside its palette");
            }
        }
        if (pixels <= kLayerPixels) {
            // Saving what was decoded gives a file of the same size (8-bit pictures in colour).
            TJPEGImage copy;
            copy.Assign(bitmap);
            TJPEGImage reread;
            reread.LoadFromBytes(copy.SaveToBytes());
            if (reread.Width() != image.Width() || reread.Height() != image.Height() || reread.Grayscale())
                violated("a saved picture reads back differently");
        }
    } catch (const EOutOfMemory&) {
        failed = true;
    } catch (const Exception&) {
        if (beyondGuard)
            violated("the memory guard let a picture beyond it reach libjpeg");
        failed = true;
    }
    if (failed) {
        // The first decoding error is raised once; later requests get what was decoded.
        try {
            (void)image.Bitmap();
        } catch (const Exception&) {
            violated("a decoding error was raised a second time");
        }
    }
    return true;
}

// libjpeg's coefficients of the scan, block by block in MCU order; false when libjpeg fails.
// Nothing here has a destructor between setjmp and longjmp.
struct LibraryErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<LibraryErrors*>(cinfo->err)->jump, 1); }
void quiet(j_common_ptr, int) {}

bool libraryCoefficients(const Bytes& bytes, std::vector<JCOEF>& out, jpeg_decompress_struct& cinfo, LibraryErrors& errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    for (JDIMENSION row = 0; row < cinfo.MCU_rows_in_scan; ++row) {
        for (JDIMENSION mcu = 0; mcu < cinfo.MCUs_per_row; ++mcu) {
            for (int i = 0; i < cinfo.comps_in_scan; ++i) {
                jpeg_component_info* component = cinfo.cur_comp_info[i];
                JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                       arrays[component->component_index],
                                                                       row * JDIMENSION(component->MCU_height),
                                                                       JDIMENSION(component->MCU_height), FALSE);
                for (int y = 0; y < component->MCU_height; ++y)
                    for (int x = 0; x < component->MCU_width; ++x)
                        out.insert(out.end(), blocks[y][mcu * JDIMENSION(component->MCU_width) + JDIMENSION(x)],
                                   blocks[y][mcu * JDIMENSION(component->MCU_width) + JDIMENSION(x)] + DCTSIZE2);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

void compareOwnScan(const Bytes& bytes)
{
    std::vector<JCOEF> own;
    try {
        jpeg::Decoder decoder(bytes);
        if (!decoder.header().yCbCr || decoder.header().progressive)
            return;
        decoder.startPlanes();
        const std::optional<jpeg::OwnScan> scan = decoder.ownScan();
        if (!scan)
            return;
        jpeg::HuffmanScan reader(scan->layout, scan->data);
        if (!reader.usable())
            return;
        std::vector<jpeg::CoefficientBlock> mcu(std::size_t(reader.blocksPerMcu()));
        for (long i = 0; i < scan->layout.mcusPerRow * scan->layout.mcuRows; ++i) {
            if (!reader.decodeMcu(mcu.data()))
                return;
            for (const jpeg::CoefficientBlock& block : mcu)
                own.insert(own.end(), block.values.begin(), block.values.end());
        }
        if (!reader.endsCleanly())
            return;
    } catch (const Exception&) {
        return;
    }
    jpeg_decompress_struct cinfo{};
    LibraryErrors errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = leave;
    errors.pub.emit_message = quiet;
    jpeg_create_decompress(&cinfo);
    std::vector<JCOEF> library;
    const bool read = libraryCoefficients(bytes, library, cinfo, errors);
    jpeg_destroy_decompress(&cinfo);
    if (!read)
        violated("libjpeg failed on a scan our reader took as plain");
    if (own != library)
        violated("our scan reader found other coefficients than libjpeg");
}

struct SplitResult {
    std::string error;
    std::vector<Bytes> files;  // the ten layer files when it succeeded
};

SplitResult splitPhoto(int threads)
{
    Fixture& f = *g_fixture;
    fuzzing::ScratchDrive::clear(f.layerFolder);
    SplitResult result;
    try {
        layers::split(kPhotoPath, kEntry, kFolderText, threads);
    } catch (const Exception& e) {
        result.error = e.what();
    }
    // The folder was empty: a failed split writes nothing, a split writes exactly ten files,
    // and no temporary file outlives it.
    const std::set<std::string> names = namesIn(f.layerFolder);
    if (!result.error.empty()) {
        if (!names.empty())
            violated("a failed split left files in the layer folder");
        return result;
    }
    if (names != f.layerNames)
        violated("a split left other files than its ten layers");
    for (int k = 0; k < layers::kLayerCount; ++k)
        result.files.push_back(readHostFile(f.layerFolder / layers::layerFileName(kEntry, k)));
    return result;
}

struct MergeResult {
    std::string error;
    int width = 0;
    int height = 0;
    Bytes pixels;
};

MergeResult mergeLayers(int threads)
{
    MergeResult result;
    try {
        const TBitmap bitmap = layers::merge(kEntry, threads);
        result.width = bitmap.Width();
        result.height = bitmap.Height();
        if (bitmap.PixelFormat() != TPixelFormat::pf24bit)
            return result;  // compared by size only
        for (int y = 0; y < bitmap.Height(); ++y)
            result.pixels.insert(result.pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowBytes());
    } catch (const Exception& e) {
        result.error = e.what();
    }
    return result;
}

void splitAndMerge(const Bytes& bytes, bool headerRead, std::uint64_t pixels)
{
    Fixture& f = *g_fixture;
    const bool onThreads = bytes.size() % kThreadedEvery == 0;
    SplitResult split;
    if (headerRead) {
        fuzzing::ScratchDrive::write(f.photoFolder / kEntry, bytes);
        split = splitPhoto(1);
        if (pixels > kPictureBytes && split.error != "Out of memory")
            violated("split did not refuse a picture beyond the memory guard");
        if (onThreads) {
            const SplitResult threaded = splitPhoto(kThreads);
            if (split.error != threaded.error)
                violated("split on threads raised another error than split alone");
            if (split.files != threaded.files)
                violated("split on threads wrote other files than split alone");
        }
    }

    // The input joins a sound layer set (or the set it split into) as one of its layers.
    std::vector<Bytes> layerFiles = split.files.empty() ? f.baseLayers : split.files;
    const std::size_t replaced = bytes.size() % layers::kLayerCount;
    layerFiles[replaced] = bytes;
    fuzzing::ScratchDrive::clear(f.layerFolder);
    for (int k = 0; k < layers::kLayerCount; ++k)
        fuzzing::ScratchDrive::write(f.layerFolder / layers::layerFileName(kEntry, k), layerFiles[std::size_t(k)]);

    const MergeResult serial = mergeLayers(1);
    // The other layers are sound, so the one beyond the guard decides the outcome.
    if (headerRead && pixels > kPictureBytes && serial.error != "Out of memory")
        violated("merge did not refuse a layer beyond the memory guard");
    if (onThreads) {
        const MergeResult threaded = mergeLayers(kThreads);
        if (serial.error != threaded.error)
            violated("merge on threads raised another error than merge alone");
        if (serial.width != threaded.width || serial.height != threaded.height || serial.pixels != threaded.pixels)
            violated("merge on threads made another picture than merge alone");
    }
    if (serial.error.empty() && replaced == 0 && headerRead && pixels != pixelsOf(serial.width, serial.height))
        violated("the merged picture does not take layer 0's size");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    imaging::capPictureMemory(kPictureBytes);
    static Fixture fixture;
    g_fixture = &fixture;
    fixture.photoFolder = fixture.drive.drive('e') / "korvanta" / "bmp";
    fixture.layerFolder = fixture.photoFolder / "bmp";
    std::filesystem::create_directories(fixture.layerFolder);
    for (int k = 0; k < layers::kLayerCount; ++k)
        fixture.layerNames.insert(layers::layerFileName(kEntry, k));

    // The sound layer set: a small picture with a pattern in every row, split once.
    TBitmap picture;
    picture.SetPixelFormat(TPixelFormat::pf24bit);
    picture.SetSize(40, 26);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            picture.SetPixel(x, y, rgbColor(std::uint8_t(x * 6), std::uint8_t(y * 9), std::uint8_t((x ^ y) * 5)));
    TJPEGImage photo;
    photo.Assign(picture);
    fuzzing::ScratchDrive::write(fixture.photoFolder / kEntry, photo.SaveToBytes());
    const SplitResult base = splitPhoto(1);
    if (!base.error.empty())
        violated(("the sound layer set cannot be made: " + base.error).c_str());
    fixture.baseLayers = base.files;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, data + size);
    const bool headerRead = decodeAsPicture(bytes, TPixelFormat::pf24bit);
    decodeAsPicture(bytes, TPixelFormat::pf8bit);
    if (headerRead)
        compareOwnScan(bytes);

    std::uint64_t pixels = 0;
    if (headerRead) {
        TJPEGImage image;
        image.LoadFromBytes(bytes);
        pixels = pixelsOf(image.Width(), image.Height());
    }
    // A picture beyond the guard costs nothing either: split and merge must refuse it at once.
    if (!headerRead || pixels <= kLayerPixels || pixels > kPictureBytes)
        splitAndMerge(bytes, headerRead, pixels);
    return 0;
}
