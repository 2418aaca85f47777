// Telling the app's pages that the web view composites without the GPU. WebKit draws no
// backdrop filter there, so translucent surfaces meant to blur what lies behind them would show
// it sharp under their text; the stylesheet keeps them opaque where the root element carries
// data-compositing="software".
#pragma once

#include <webkit2/webkit2.h>

#include "main/shell.h"

namespace vorn {

// The root attribute the pages see.
inline constexpr char kCompositingAttribute[] = "data-compositing";
inline constexpr char kSoftwareCompositing[] = "software";

// Marks every page of the app origin that `content` serves from now on, when the window runs
// with `acceleration` NEVER; nothing otherwise.
// REQUIRES: called before the web view's first load.
void mark_software_compositing(WebKitUserContentManager* content,
                               HardwareAcceleration acceleration);

}  // namespace vorn
