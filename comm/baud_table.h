// The baud table lives in protocol/baud_table.h, beside the rates the window offers from
// it; this name stays for the includes that still use it.
#pragma once

#include "protocol/baud_table.h"
