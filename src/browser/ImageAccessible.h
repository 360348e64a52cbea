#pragma once

/// How assistive technology sees a preview (TImage): an image, named and described by what the
/// window sets (accessibleName, accessibleDescription), whose press action does what a double
/// click does.
namespace browser {

/// Teaches Qt's accessibility that interface; once per program, before any preview is asked about.
void installImageAccessibility();

}  // namespace browser
