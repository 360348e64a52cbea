#pragma once

#include <string>

namespace layers {

/// Cuts the photograph into its ten layer files inside folderText + "\bmp\", in layer order.
/// The ten replace the old set as one unit (fs::commitTogether): the first error ends the
/// command with the old set as it was, and no temporary is left.
///
/// The photograph is decoded once, a band of rows at a time, and each band goes to the ten
/// layer encoders spread over `threads` threads (0: defaultThreadCount(Command::Split)). A thread the system
/// cannot create is no error: the work goes to the threads there are, down to the caller alone.
void split(const std::string& photoPath, const std::string& entry, const std::string& folderText,
           int threads = 0);

/// The same cut, with the ten layer files going straight into `layerFolder` (a host path or a
/// Windows one, without its trailing separator; / joins the names to a host folder) instead of
/// a bmp subfolder:
///   split(p, e, d:\pics) is splitInto(p, e, d:\pics\bmp)
void splitInto(const std::string& photoPath, const std::string& entry, const std::string& layerFolder,
               int threads = 0);

}  // namespace layers
