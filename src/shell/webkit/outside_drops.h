// Drops onto the window from outside it (files from a file manager, links or text from another
// program). Left to the web view, a dropped file or link is loaded in place of the interface,
// and the page is gone.
#pragma once

#include <gtk/gtk.h>

namespace vorn {

// Refuses every drag that comes from outside `view`: the pointer shows that nothing can be
// dropped there, and a drop is declined without reaching the page. Drags that start in the
// page itself stay the web view's.
// REQUIRES: `view` is a WebKitWebView; called once, before the view is shown.
void refuse_outside_drops(GtkWidget* view);

}  // namespace vorn
