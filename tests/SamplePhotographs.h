#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_photos {

/// Where the real sample photographs are: INTERLAYER_PHOTOS when set, else the checkout's
/// .cache/photos, which scripts/sample-photos fills for ./run and ./test alike.
inline std::filesystem::path sampleFolder()
{
    if (const char* given = std::getenv("INTERLAYER_PHOTOS"); given && *given)
        return given;
    return INTERLAYER_SAMPLE_PHOTOS;
}

/// The sample photographs in name order; empty when they have not been fetched.
inline std::vector<std::filesystem::path> samplePhotographs()
{
    std::vector<std::filesystem::path> photos;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sampleFolder(), error))
        if (entry.path().extension() == ".jpg")
            photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    return photos;
}

/// Tests over every photograph take long enough to be split in this many parts, which ctest runs
/// side by side.
constexpr int kShards = 4;

/// The photographs of one part of such a test: every kShards-th from `shard` on.
inline std::vector<std::filesystem::path> samplePhotographs(int shard)
{
    std::vector<std::filesystem::path> part;
    const std::vector<std::filesystem::path> all = samplePhotographs();
    for (std::size_t i = std::size_t(shard); i < all.size(); i += kShards)
        part.push_back(all[i]);
    return part;
}

/// The reason a test gives when it skips for want of photographs.
inline std::string noPhotographsReason()
{
    return "no sample photographs in " + sampleFolder().string() +
           " (./test fetches them; or run scripts/sample-photos)";
}

}  // namespace testing_photos
