#pragma once
// The whole UI kit.
#include "templates/components/buttons.h"
#include "templates/components/client_navbar.h"
#include "templates/components/icons.h"
#include "templates/components/load_csv.h"
#include "templates/components/modals.h"
#include "templates/components/script.h"
#include "templates/components/stat_card.h"
#include "templates/components/text_box.h"
#include "templates/components/toast.h"
#include "templates/components/tooltip.h"
