#pragma once

#include <jpeg/HuffmanScan.h>
#include <platform/fs/FileSystem.h>

#include <cstdint>
#include <exception>
#include <span>
#include <string>

namespace layers {

/// A layer file read as its decoder asks for it, a piece at a time, so that merging holds
/// pieces, not whole files. A read that fails ends the file for the decoder; the error is kept
/// for readToEnd(), which ranks it as the file's failure to load: what it would have been had the
/// file been read whole before decoding.
class LayerFile final : public base::ByteSource {
public:
    /// EFOpenError, as fs::ReadingFile.
    explicit LayerFile(const std::string& path) : m_file(path) {}

    std::uint64_t size() const { return m_file.size(); }
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) noexcept override;

    /// Reads what no decoder has read; raises the error of a file that does not read whole
    /// (EReadError), found now or before.
    void readToEnd();

private:
    fs::ReadingFile m_file;
    std::uint64_t m_readTo = 0;
    std::exception_ptr m_error;
};

}  // namespace layers
