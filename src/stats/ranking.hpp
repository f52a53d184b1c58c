// The ranking service client: identity and sharing settings (ranking.json),
// the service address, the page's ranking commands and the totals sync.
#pragma once

#include "stats/ranking_commands.hpp"
#include "stats/ranking_config.hpp"
#include "stats/ranking_service.hpp"
#include "stats/ranking_sync.hpp"
