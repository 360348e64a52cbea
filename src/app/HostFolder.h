#pragma once

#include <QString>

#include <string_view>

namespace app {

/// The host folder a Windows path typed in the field stands for, found or not; the folder field's
/// tooltip names it so that a drive letter means something on this host.
///   e:\korvanta\bmp, drive E: at ~/Pictures/Interlayer   => ~/Pictures/Interlayer/korvanta/bmp
///   e:\korvanta\bmp, no drive E:                         => ~/.local/share/interlayer/drives/e/korvanta/bmp, missing
///   Z:\tmp\photos, Z: not configured                    => /tmp/photos
/// The parts that exist take their on-disk spelling, the rest stays as typed; a relative path
/// is taken against the current folder. The home folder is written "~".
struct HostFolder {
    QString path;
    bool exists = false;
};
HostFolder hostFolder(std::string_view text);

}  // namespace app
