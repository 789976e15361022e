#pragma once
// All shared record types.
#include "models/analytics.h"
#include "models/event.h"
#include "models/gallery.h"
#include "models/order.h"
#include "models/photographer.h"
#include "models/pricing.h"
#include "models/settings.h"
#include "models/text.h"
