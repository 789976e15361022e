#pragma once
// The names a page file writes markup with, in one place: a feature's page
// file says `using namespace tpl::page_names;` inside its own namespace.
#include "templates/html.h"

namespace brl::tpl::components {}

namespace brl::tpl::page_names {

using namespace tpl::literals;
using tpl::attr;
using tpl::Component;
using tpl::flag;
using tpl::Html;
namespace c = tpl::components;

}  // namespace brl::tpl::page_names
