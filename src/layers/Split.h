#pragma once

#include <string>

namespace layers {

/// Cuts the photograph into its ten layer files inside folderText + "\bmp\", in layer order.
/// The first error ends the command: layers already in place stay, later ones are not written,
/// and no layer file is left half written.
void split(const std::string& photoPath, const std::string& entry, const std::string& folderText);

}  // namespace layers
