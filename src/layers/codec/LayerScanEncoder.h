#pragma once

#include "LayerBlockCoder.h"

#include <jpeg/ForwardDct.h>
#include <jpeg/HuffmanWriter.h>
#include <jpeg/JpegCodec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace layers {

/// The layer file encoder fed 4:2:0 planes, as jpeg::Encoder with EncoderInput::Planes420,
/// writing the same bytes. libjpeg writes the header; our own transform, quantiser and Huffman writer
/// code the scan, which makes the mostly white blocks of a layer cheap. Where ours cannot be
/// held to the library (other settings or tables) the library encodes the file. Whether our
/// whole way agrees with the installed library is checked once per run by split
/// (layers::ownEncodingAgreesWithLibjpeg).
class LayerScanEncoder {
public:
    static constexpr int kPlaneRowsPerWrite = jpeg::Encoder::kPlaneRowsPerWrite;
    enum class Coder { Own, Library };

    /// Coder::Own still leaves the file to the library where ours cannot do it.
    LayerScanEncoder(int width, int height, Coder coder = Coder::Own);
    ~LayerScanEncoder();
    LayerScanEncoder(const LayerScanEncoder&) = delete;
    LayerScanEncoder& operator=(const LayerScanEncoder&) = delete;

    /// As jpeg::Encoder::writePlanes. EJPEG.
    void writePlanes(const jpeg::ConstPlaneRows& planes);
    int lumaPlaneWidth() const { return m_lumaPlaneWidth; }
    int chromaPlaneWidth() const { return m_chromaPlaneWidth; }
    std::vector<std::uint8_t> takeBytes();
    std::vector<std::uint8_t> finish();

    /// Whether the library codes this file.
    bool usesLibrary() const { return m_library != nullptr; }

    struct Tables;

private:
    // One plane's row of blocks in the group being written: which of its rows differ from the
    // flat one, and for at most LayerBlockCoder::kMaxRows of them their rowDeltas.
    struct BlockRow {
        const std::uint8_t* const* rows = nullptr;
        std::size_t table = 0;
        int count = 0;
        bool sparse = true;
        int at[LayerBlockCoder::kMaxRows] = {};
        const std::int16_t* deltas[LayerBlockCoder::kMaxRows] = {};
    };

    BlockRow prepareBlockRow(const std::uint8_t* const* rows, int blocks, std::size_t table, std::size_t slot);
    // The blocks of a row of blocks for the chunk of MCUs being written, in m_coded's part for
    // `slot`; a white row's one block.
    const jpeg::CodedBlock* codeBlocks(const BlockRow& row, int first, int blocks, std::size_t slot);
    static const jpeg::CodedBlock* blockAt(const jpeg::CodedBlock* blocks, const BlockRow& row, int i)
    {
        return row.count == 0 ? blocks : blocks + i;
    }
    static bool isFlat(const std::uint8_t* row, int width, std::uint8_t value);

    int m_lumaPlaneWidth = 0;
    int m_chromaPlaneWidth = 0;
    std::unique_ptr<jpeg::Encoder> m_library;
    std::shared_ptr<const Tables> m_tables;
    jpeg::HuffmanWriter m_writer;
    std::vector<std::uint8_t> m_header;  // not yet handed over
    int m_lumaBlocksWide = 0, m_lumaBlocksHigh = 0;
    int m_mcusPerRow = 0, m_mcuRows = 0;
    int m_mcuRow = 0;
    int m_lastDc[3] = {};
    bool m_finished = false;
    // rowDeltas of the group's differing rows, by BlockRow slot (luma top and bottom, Cb, Cr).
    std::array<std::array<std::vector<std::int16_t>, LayerBlockCoder::kMaxRows>, 4> m_deltas;
    static constexpr int kChunkMcus = 8;
    std::vector<jpeg::CodedBlock> m_coded = std::vector<jpeg::CodedBlock>(6 * kChunkMcus);
    // A chunk's blocks in the order they are written.
    std::array<jpeg::HuffmanWriter::Block, 6 * kChunkMcus> m_order{};
};

}  // namespace layers
