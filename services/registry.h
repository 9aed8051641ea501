// The agent's service tables: every GET and POST service in its fixed order.
#pragma once
#include "core/router.h"

const Routes& agent_routes();
