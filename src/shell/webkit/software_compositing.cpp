#include "shell/webkit/software_compositing.h"

#include <string>

#include "shell/webkit/app_schemes.h"

namespace vorn {

void mark_software_compositing(WebKitUserContentManager* content,
                               HardwareAcceleration acceleration) {
  if (acceleration != HardwareAcceleration::kNever) return;
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // At document start the root element exists and nothing of the page has been styled yet, so
  // the first frame is already drawn opaque.
  const std::string script = std::string("document.documentElement.setAttribute(\"") +
                             kCompositingAttribute + "\", \"" + kSoftwareCompositing + "\");";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace vorn
