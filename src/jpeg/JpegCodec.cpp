#include "JpegCodec.h"

#include <base/Memory.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <new>
#include <stdexcept>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

namespace jpeg {
namespace {

// Warnings are ignored: a file cut short decodes what it has and libjpeg fills in the rest.
void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours longjmps
// back into succeeds(), a noexcept frame with nothing to destroy; run() then throws in
// ordinary C++. No C++ frame with destructors ever lies between setjmp and longjmp.
struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump;
    int failure = 0;  // the message code of the fault that stopped the codec

    ErrorManager()
    {
        jpeg_std_error(&pub);
        pub.error_exit = exitWithError;
        pub.emit_message = ignoreMessage;
        pub.output_message = ignoreOutput;
    }
    ErrorManager(const ErrorManager&) = delete;
    ErrorManager& operator=(const ErrorManager&) = delete;

    /// Runs one libjpeg step. A fatal fault in it, or in an earlier step, throws EJPEG.
    template <typename Step>
    void run(const Step& step);

    [[noreturn]] static void exitWithError(j_common_ptr cinfo)
    {
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
};

template <typename Step>
bool succeeds(ErrorManager& errors, const Step& step) noexcept
{
    if (setjmp(errors.jump) != 0)
        return false;
    step();
    return true;
}

// What the progress monitor leaves with; no message code of libjpeg's is negative.
constexpr int kCancelled = -1;

// libjpeg running out of memory is the machine's fault, not the file's.
[[noreturn]] void raise(int code)
{
    if (code == kCancelled)
        throw EJPEGCancelled();
    if (code == JERR_OUT_OF_MEMORY)
        throw EOutOfMemory();
    throw EJPEG(code);
}

template <typename Step>
void ErrorManager::run(const Step& step)
{
    if (failure != 0)
        raise(failure);
    if (!succeeds(*this, step)) {
        failure = pub.msg_code;
        raise(failure);
    }
}

constexpr int kQuantisedColours = 236;
constexpr int kEncodeQuality = 90;

std::uint8_t scaled(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// Adobe applications write CMYK inverted (0 = full ink) and mark such files with their APP14
// marker; that is by far the common kind, so the marker decides.
void cmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[0] = scaled(c, k);
        rgb[1] = scaled(m, k);
        rgb[2] = scaled(y, k);
    }
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

}  // namespace

/// libjpeg's source manager over a ByteSource, read a piece at a time. It behaves as the
/// library's memory source does at the end: an empty file is refused, and past the end comes an
/// end-of-image marker (the library warns and fills in the rest of the picture).
struct SourceManager {
    static constexpr std::size_t kPiece = 65536;

    jpeg_source_mgr pub{};  // first: libjpeg hands back its address
    ByteSource* source = nullptr;
    std::uint64_t offset = 0;  // where the next piece starts
    std::vector<JOCTET> piece;

    explicit SourceManager(ByteSource& from) : source(&from), piece(kPiece)
    {
        pub.init_source = [](j_decompress_ptr) {};
        pub.fill_input_buffer = fill;
        pub.skip_input_data = skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = [](j_decompress_ptr) {};
    }

    static boolean fill(j_decompress_ptr cinfo)
    {
        static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
        auto& self = *reinterpret_cast<SourceManager*>(cinfo->src);
        const std::size_t got = self.source->read(self.offset, self.piece);
        if (got == 0) {
            if (self.offset == 0)
                ERREXIT(cinfo, JERR_INPUT_EMPTY);
            WARNMS(cinfo, JWRN_JPEG_EOF);
            self.pub.next_input_byte = kEnd;
            self.pub.bytes_in_buffer = sizeof kEnd;
            return TRUE;
        }
        self.offset += got;
        self.pub.next_input_byte = self.piece.data();
        self.pub.bytes_in_buffer = got;
        return TRUE;
    }

    static void skip(j_decompress_ptr cinfo, long count)
    {
        jpeg_source_mgr& pub = *cinfo->src;
        if (count <= 0)
            return;
        while (std::size_t(count) > pub.bytes_in_buffer) {
            count -= long(pub.bytes_in_buffer);
            fill(cinfo);
        }
        pub.next_input_byte += count;
        pub.bytes_in_buffer -= std::size_t(count);
    }
};

/// libjpeg's progress monitor, there only to give up: it leaves through the error manager,
/// whose longjmp crosses only libjpeg's frames and this one, which has nothing to destroy.
struct CancelMonitor {
    jpeg_progress_mgr pub{};  // first: libjpeg hands back its address
    const std::atomic<bool>* cancelled = nullptr;

    CancelMonitor() { pub.progress_monitor = check; }

    static void check(j_common_ptr cinfo)
    {
        const auto& self = *reinterpret_cast<const CancelMonitor*>(cinfo->progress);
        if (self.cancelled && self.cancelled->load(std::memory_order_relaxed)) {
            cinfo->err->msg_code = kCancelled;
            (*cinfo->err->error_exit)(cinfo);
        }
    }
};

// ---------------------------------------------------------------------------------------------

struct Decoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors;
    Header header;
    TPixelFormat format = TPixelFormat::pf24bit;
    std::vector<TColor> palette;
    std::vector<std::uint8_t> cmykRow;
    bool created = false;
    bool started = false;
    bool planesRead = false;
    bool cmyk = false;
    bool multipleScans = false;
    std::optional<SourceManager> source;
    CancelMonitor monitor;

    State()
    {
        cinfo.err = &errors.pub;
    }
    ~State()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Decoder::Decoder(std::span<const std::uint8_t> data) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.errors.run([&] {
        jpeg_create_decompress(&s.cinfo);
        s.created = true;
        jpeg_mem_src(&s.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    });
    readHeader();
}

Decoder::Decoder(ByteSource& source) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.source.emplace(source);
    s.errors.run([&] {
        jpeg_create_decompress(&s.cinfo);
        s.created = true;
        s.cinfo.src = &s.source->pub;
    });
    readHeader();
}

void Decoder::readHeader()
{
    State& s = *m_state;
    s.errors.run([&] { jpeg_read_header(&s.cinfo, TRUE); });
    s.header.width = int(s.cinfo.image_width);
    s.header.height = int(s.cinfo.image_height);
    s.header.components = s.cinfo.num_components;
    s.header.progressive = s.cinfo.progressive_mode != 0;
    s.header.yCbCr = s.cinfo.num_components == 3 && s.cinfo.jpeg_color_space == JCS_YCbCr;
    for (int c = 0; c < std::min(s.cinfo.num_components, 3); ++c) {
        s.header.hSampling[c] = s.cinfo.comp_info[c].h_samp_factor;
        s.header.vSampling[c] = s.cinfo.comp_info[c].v_samp_factor;
    }
}

Decoder::~Decoder() = default;

const Header& Decoder::header() const { return m_state->header; }

void Decoder::cancelWhen(const std::atomic<bool>& cancelled)
{
    m_state->monitor.cancelled = &cancelled;
    m_state->cinfo.progress = &m_state->monitor.pub;
}

void Decoder::start(TPixelFormat requested)
{
    startDecompress(requested, false);
}

void Decoder::startPlanes()
{
    startDecompress(TPixelFormat::pf24bit, true);
}

void Decoder::startDecompress(TPixelFormat requested, bool planes)
{
    State& s = *m_state;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (s.started)
        return;
    if (planes && !s.header.yCbCr)
        throw std::logic_error("component planes asked of a file that is not YCbCr");

    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.do_block_smoothing = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;

    int outputComponents = 3;
    s.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (s.cmyk) {
        // libjpeg's quantiser would work in CMYK; a CMYK file always gives RGB rows.
        cinfo.out_color_space = JCS_CMYK;
        s.format = TPixelFormat::pf24bit;
    } else {
        const bool grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
        cinfo.out_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
        s.format = grayscale ? TPixelFormat::pf8bit : requested;
    }
    if (s.format == TPixelFormat::pf8bit) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kQuantisedColours;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_FS;
        outputComponents = 1;
    }

    // A header may claim up to 65500 x 65500 pixels in a few hundred bytes. Refuse what the
    // picture would need before libjpeg allocates or spends minutes decoding nothing.
    const std::uint64_t width = cinfo.image_width;
    const std::uint64_t height = cinfo.image_height;
    std::uint64_t needed = imaging::checkedProduct({width, height, std::uint64_t(outputComponents)});
    if (s.cmyk)
        needed = imaging::checkedSum({needed, imaging::checkedProduct({width, 4})});
    s.errors.run([&] { s.multipleScans = jpeg_has_multiple_scans(&cinfo); });
    if (s.multipleScans) {
        // Multi-scan files keep every coefficient of the image until the last scan.
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            needed = imaging::checkedSum(
                {needed, imaging::checkedProduct({roundUp(component.width_in_blocks, std::uint64_t(component.h_samp_factor)),
                                                  roundUp(component.height_in_blocks, std::uint64_t(component.v_samp_factor)),
                                                  DCTSIZE2 * sizeof(JCOEF)})});
        }
    }
    imaging::ensurePictureFits(needed);
    cinfo.mem->max_memory_to_use = long(imaging::pictureMemoryLimit());
    // Raw output skips upsampling and colour conversion; the inverse DCT's output is the same.
    cinfo.raw_data_out = planes ? TRUE : FALSE;

    s.errors.run([&] { jpeg_start_decompress(&cinfo); });
    s.started = true;

    if (s.format == TPixelFormat::pf8bit) {
        s.palette.clear();
        s.palette.reserve(std::size_t(cinfo.actual_number_of_colors));
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
            if (cinfo.out_color_components == 1) {
                const std::uint8_t grey = cinfo.colormap[0][i];
                s.palette.push_back(rgbColor(grey, grey, grey));
            } else {
                s.palette.push_back(rgbColor(cinfo.colormap[0][i], cinfo.colormap[1][i], cinfo.colormap[2][i]));
            }
        }
    }
    if (s.cmyk)
        s.cmykRow.resize(std::size_t(cinfo.output_width) * 4);
}

TPixelFormat Decoder::outputFormat() const { return m_state->format; }
const std::vector<TColor>& Decoder::palette() const { return m_state->palette; }
int Decoder::width() const { return int(m_state->cinfo.output_width ? m_state->cinfo.output_width : m_state->cinfo.image_width); }
int Decoder::height() const { return int(m_state->cinfo.output_height ? m_state->cinfo.output_height : m_state->cinfo.image_height); }
int Decoder::nextRow() const { return int(m_state->cinfo.output_scanline); }

int Decoder::readRows(std::uint8_t* const* rows, int count)
{
    State& s = *m_state;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (!s.started)
        start();
    int filled = 0;
    if (s.cmyk) {
        JSAMPROW row = s.cmykRow.data();
        while (filled < count && cinfo.output_scanline < cinfo.output_height) {
            JDIMENSION got = 0;
            s.errors.run([&] { got = jpeg_read_scanlines(&cinfo, &row, 1); });
            if (got == 0)
                break;
            cmykToRgb(row, rows[filled], int(cinfo.output_width), cinfo.saw_Adobe_marker != 0);
            ++filled;
        }
        return filled;
    }
    while (filled < count && cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION got = 0;
        // jpeg_read_scanlines does not write through its row array, only into the rows.
        JSAMPARRAY target = const_cast<JSAMPARRAY>(rows + filled);
        s.errors.run([&] { got = jpeg_read_scanlines(&cinfo, target, JDIMENSION(count - filled)); });
        if (got == 0)
            break;
        filled += int(got);
    }
    return filled;
}

void Decoder::finish()
{
    State& s = *m_state;
    if (!s.started)
        return;
    s.started = false;
    if (s.cinfo.output_scanline < s.cinfo.output_height) {
        // Stopping early is not a fault; jpeg_finish_decompress would call it one.
        s.errors.run([&] { jpeg_abort_decompress(&s.cinfo); });
        return;
    }
    s.errors.run([&] { jpeg_finish_decompress(&s.cinfo); });
}

PlaneLayout Decoder::planeLayout() const
{
    const jpeg_decompress_struct& cinfo = m_state->cinfo;
    PlaneLayout layout;
    layout.rowsPerRead = cinfo.max_v_samp_factor * DCTSIZE;
    for (int c = 0; c < std::min(cinfo.num_components, 3); ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        PlaneLayout::Component& component = layout.components[std::size_t(c)];
        component.planeWidth = int(info.width_in_blocks) * DCTSIZE;
        component.rowsPerRead = info.v_samp_factor * DCTSIZE;
        component.width = int(info.downsampled_width);
        component.height = int(info.downsampled_height);
        component.blocksWide = int(info.width_in_blocks);
        component.blocksHigh = int(info.height_in_blocks);
        // jddctmgr.c copies the table into ISLOW_MULT_TYPE, a short in SIMD builds. A value above
        // 32767 would wrap there; with it, any coefficient it multiplies is beyond what
        // inverseDctRow takes, so the cast changes nothing that is used.
        for (int i = 0; i < DCTSIZE2 && info.quant_table; ++i)
            component.dctMultipliers[std::size_t(i)] = std::int16_t(info.quant_table->quantval[i]);
    }
    return layout;
}

bool Decoder::readPlanes(const PlaneRows& planes)
{
    State& s = *m_state;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (!s.started)
        startPlanes();
    if (cinfo.output_scanline >= cinfo.output_height)
        return false;
    // jpeg_read_raw_data writes into the rows, never through the arrays of row pointers.
    std::array<JSAMPARRAY, 3> data;
    for (int c = 0; c < 3; ++c)
        data[c] = const_cast<JSAMPARRAY>(planes[c]);
    JDIMENSION got = 0;
    s.planesRead = true;
    s.errors.run([&] { got = jpeg_read_raw_data(&cinfo, data.data(), JDIMENSION(cinfo.max_v_samp_factor * DCTSIZE)); });
    return got != 0;
}

std::optional<OwnScan> Decoder::ownScan() const
{
    const State& s = *m_state;
    const jpeg_decompress_struct& cinfo = s.cinfo;
    if (!s.started || !cinfo.raw_data_out || s.planesRead || s.multipleScans ||
        cinfo.arith_code || cinfo.progressive_mode || cinfo.data_precision != 8 ||
        cinfo.comps_in_scan != cinfo.num_components || cinfo.Ss != 0 || cinfo.Se != DCTSIZE2 - 1 || cinfo.Ah != 0 ||
        cinfo.Al != 0 || cinfo.unread_marker != 0)
        return std::nullopt;
    OwnScan scan;
    // Components sharing a table share its copy.
    const auto copyOf = [](const JHUFF_TBL* table, std::vector<const JHUFF_TBL*>& copied, std::vector<HuffmanTable>& copies) {
        const auto known = std::find(copied.begin(), copied.end(), table);
        if (known != copied.end())
            return int(known - copied.begin());
        HuffmanTable copy;
        int total = 0;
        for (int length = 1; length <= 16; ++length) {
            copy.counts[std::size_t(length)] = table->bits[length];
            total += table->bits[length];
        }
        copy.symbols.assign(table->huffval, table->huffval + std::min(total, 256));
        copied.push_back(table);
        copies.push_back(std::move(copy));
        return int(copies.size()) - 1;
    };
    std::vector<const JHUFF_TBL*> dcCopied, acCopied;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info& component = *cinfo.cur_comp_info[i];
        const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[component.dc_tbl_no];
        const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[component.ac_tbl_no];
        if (!dc || !ac)
            return std::nullopt;
        scan.layout.components.push_back({component.MCU_width, component.MCU_height,
                                          copyOf(dc, dcCopied, scan.layout.dcTables),
                                          copyOf(ac, acCopied, scan.layout.acTables), component.component_index});
    }
    scan.layout.mcusPerRow = long(cinfo.MCUs_per_row);
    scan.layout.mcuRows = long(cinfo.MCU_rows_in_scan);
    scan.layout.restartInterval = cinfo.restart_interval;
    scan.data = {cinfo.src->next_input_byte, cinfo.src->bytes_in_buffer};
    if (s.source) {
        scan.more = s.source->source;
        scan.moreAt = s.source->offset;
    }
    return scan;
}

std::vector<std::vector<CoefficientBlock>> Decoder::readCoefficients()
{
    State& s = *m_state;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (s.started)
        throw std::logic_error("coefficients asked of a decoder already started");
    imaging::ensurePictureFits(imaging::checkedProduct({cinfo.image_width, cinfo.image_height, 3 * sizeof(JCOEF)}));
    jvirt_barray_ptr* arrays = nullptr;
    s.errors.run([&] { arrays = jpeg_read_coefficients(&cinfo); });
    s.started = true;
    std::vector<std::vector<CoefficientBlock>> components(std::size_t(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        std::vector<CoefficientBlock>& blocks = components[std::size_t(c)];
        blocks.resize(std::size_t(component.width_in_blocks) * component.height_in_blocks);
        for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
            JBLOCKARRAY row = nullptr;
            s.errors.run([&] {
                row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], y, 1, FALSE);
            });
            for (JDIMENSION x = 0; x < component.width_in_blocks; ++x)
                std::copy_n(row[0][x], DCTSIZE2, blocks[std::size_t(y) * component.width_in_blocks + x].values.data());
        }
    }
    return components;
}

void decodeEmpty()
{
    const Decoder decoder{std::span<const std::uint8_t>{}};
    throw EJPEG(JERR_INPUT_EMPTY);  // the decoder has thrown it already
}

// ---------------------------------------------------------------------------------------------

namespace {

// A destination over our own vector rather than jpeg_mem_dest, whose buffer libjpeg allocates
// with malloc and would leak when a fault longjmps past its owner.
struct VectorDestination {
    static constexpr std::size_t kChunk = 64 * 1024;

    jpeg_destination_mgr pub;
    std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kChunk);
    std::vector<std::uint8_t> output;

    bool append(std::size_t count) noexcept
    {
        try {
            output.insert(output.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(count));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    static VectorDestination& of(j_compress_ptr cinfo) { return *reinterpret_cast<VectorDestination*>(cinfo->dest); }

    static void init(j_compress_ptr cinfo)
    {
        VectorDestination& self = of(cinfo);
        self.pub.next_output_byte = self.chunk.data();
        self.pub.free_in_buffer = self.chunk.size();
    }
    // Our output takes every byte it is given; only memory can run out.
    static boolean empty(j_compress_ptr cinfo)
    {
        VectorDestination& self = of(cinfo);
        if (!self.append(self.chunk.size()))
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        init(cinfo);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo)
    {
        VectorDestination& self = of(cinfo);
        if (!self.append(self.chunk.size() - self.pub.free_in_buffer))
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        init(cinfo);
    }
};

}  // namespace

struct Encoder::State {
    jpeg_compress_struct cinfo{};
    ErrorManager errors;
    VectorDestination destination{};
    bool created = false;
    bool finished = false;

    State()
    {
        cinfo.err = &errors.pub;
        destination.pub.init_destination = VectorDestination::init;
        destination.pub.empty_output_buffer = VectorDestination::empty;
        destination.pub.term_destination = VectorDestination::term;
    }
    ~State()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Encoder::Encoder(int width, int height, EncoderInput input) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    jpeg_compress_struct& cinfo = s.cinfo;
    // libjpeg itself refuses 0 and more than 65500 (JERR_EMPTY_IMAGE, JERR_IMAGE_TOO_BIG).
    const JDIMENSION w = width > 0 ? JDIMENSION(width) : 0;
    const JDIMENSION h = height > 0 ? JDIMENSION(height) : 0;
    s.errors.run([&] {
        jpeg_create_compress(&cinfo);
        s.created = true;
        cinfo.dest = &s.destination.pub;
        cinfo.image_width = w;
        cinfo.image_height = h;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, kEncodeQuality, TRUE);
        // Raw input leaves out colour conversion and downsampling; the file is the same.
        cinfo.raw_data_in = input == EncoderInput::Planes420 ? TRUE : FALSE;
        jpeg_start_compress(&cinfo, TRUE);
    });
}

Encoder::~Encoder() = default;

void Encoder::writeRows(const std::uint8_t* const* rows, int count)
{
    State& s = *m_state;
    jpeg_compress_struct& cinfo = s.cinfo;
    int written = 0;
    while (written < count && cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION done = 0;
        // jpeg_write_scanlines only reads the rows.
        JSAMPARRAY source = const_cast<JSAMPARRAY>(reinterpret_cast<const JSAMPLE* const*>(rows + written));
        s.errors.run([&] { done = jpeg_write_scanlines(&cinfo, source, JDIMENSION(count - written)); });
        if (done == 0)
            break;
        written += int(done);
    }
}

void Encoder::writePlanes(const ConstPlaneRows& planes)
{
    State& s = *m_state;
    jpeg_compress_struct& cinfo = s.cinfo;
    if (cinfo.next_scanline >= cinfo.image_height)
        return;
    // jpeg_write_raw_data only reads the rows.
    std::array<JSAMPARRAY, 3> data;
    for (int c = 0; c < 3; ++c)
        data[c] = const_cast<JSAMPARRAY>(reinterpret_cast<const JSAMPLE* const*>(planes[c]));
    s.errors.run([&] { jpeg_write_raw_data(&cinfo, data.data(), JDIMENSION(kPlaneRowsPerWrite)); });
}

int Encoder::lumaPlaneWidth() const { return int(m_state->cinfo.comp_info[0].width_in_blocks) * DCTSIZE; }
int Encoder::chromaPlaneWidth() const { return int(m_state->cinfo.comp_info[1].width_in_blocks) * DCTSIZE; }

EncoderPrelude Encoder::prelude(int width, int height)
{
    Encoder encoder(width, height, EncoderInput::Planes420);
    State& s = *encoder.m_state;
    const jpeg_compress_struct& cinfo = s.cinfo;
    EncoderPrelude prelude;
    const jpeg_component_info* c = cinfo.comp_info;
    prelude.plain = cinfo.num_components == 3 && cinfo.data_precision == 8 && cinfo.dct_method == JDCT_ISLOW &&
                    !cinfo.optimize_coding && !cinfo.arith_code && !cinfo.progressive_mode && !cinfo.scan_info &&
                    cinfo.restart_interval == 0 && cinfo.restart_in_rows == 0 && c[0].h_samp_factor == 2 &&
                    c[0].v_samp_factor == 2 && c[0].quant_tbl_no == 0 && c[0].dc_tbl_no == 0 && c[0].ac_tbl_no == 0;
    for (int i = 1; i < 3; ++i) {
        prelude.plain = prelude.plain && c[i].h_samp_factor == 1 && c[i].v_samp_factor == 1 && c[i].quant_tbl_no == 1 &&
                        c[i].dc_tbl_no == 1 && c[i].ac_tbl_no == 1;
    }
    for (int t = 0; t < 2 && prelude.plain; ++t) {
        const JQUANT_TBL* quant = cinfo.quant_tbl_ptrs[t];
        const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[t];
        const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[t];
        if (!quant || !dc || !ac) {
            prelude.plain = false;
            break;
        }
        std::copy(quant->quantval, quant->quantval + DCTSIZE2, prelude.quantTables[std::size_t(t)].begin());
        const auto copy = [](const JHUFF_TBL& from, HuffmanTable& to) {
            int total = 0;
            for (int length = 1; length <= 16; ++length) {
                to.counts[std::size_t(length)] = from.bits[length];
                total += from.bits[length];
            }
            to.symbols.assign(from.huffval, from.huffval + std::min(total, 256));
        };
        copy(*dc, prelude.dcTables[std::size_t(t)]);
        copy(*ac, prelude.acTables[std::size_t(t)]);
    }

    // The headers go out with the first rows (jcmaster.c pass_startup); a group of white rows
    // brings them, and what follows the SOS segment is cut off.
    const std::vector<std::uint8_t> luma(std::size_t(encoder.lumaPlaneWidth()), 255);
    const std::vector<std::uint8_t> chroma(std::size_t(encoder.chromaPlaneWidth()), 128);
    std::array<const std::uint8_t*, kPlaneRowsPerWrite> lumaRows, chromaRows;
    lumaRows.fill(luma.data());
    chromaRows.fill(chroma.data());
    encoder.writePlanes({lumaRows.data(), chromaRows.data(), chromaRows.data()});
    std::vector<std::uint8_t> bytes = s.destination.output;
    bytes.insert(bytes.end(), s.destination.chunk.data(), s.destination.pub.next_output_byte);
    std::size_t at = 2;  // after SOI
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const int marker = bytes[at + 1];
        at += 2 + (std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        if (marker == 0xDA) {
            prelude.header.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())));
            break;
        }
    }
    if (prelude.header.empty() || bytes[0] != 0xFF || bytes[1] != 0xD8)
        prelude.plain = false;
    return prelude;
}

std::vector<std::uint8_t> Encoder::takeBytes()
{
    return std::exchange(m_state->destination.output, {});
}

std::vector<std::uint8_t> Encoder::finish()
{
    State& s = *m_state;
    if (!s.finished) {
        s.errors.run([&] { jpeg_finish_compress(&s.cinfo); });
        s.finished = true;
    }
    return takeBytes();
}

}  // namespace jpeg
