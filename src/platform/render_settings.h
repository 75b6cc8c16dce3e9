#pragma once
#include <webkit2/webkit2.h>

namespace tarvel {

// Whether the web view would be drawn by the CPU whatever it asks for: no GPU render node this
// process can open, or Mesa told to render in software. WebKit's GL compositing then runs on Mesa's
// software rasteriser (llvmpipe), which costs start-up time, memory and CPU for nothing.
bool gpu_unavailable();

// Settings of the one web view: on a real GPU WebKit's defaults; without one, drawing without GL
// compositing, which starts sooner, takes less memory and less CPU for a flood of output there.
// SSH_TARVEL_COMPOSITING ("on" or "off") overrides the choice.
void apply_render_settings(WebKitSettings* settings);

}  // namespace tarvel
