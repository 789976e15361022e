#pragma once
// The desktop pages' pop-up notice, driven by the "notify" window event.
#include "templates/html.h"

namespace brl::tpl::components {

Component Toast();

}  // namespace brl::tpl::components
