// The ranking service client: identity and sharing settings (ranking.json),
// the service address, the page's ranking commands and the totals sync.
#pragma once

#include "ranking/ranking_commands.hpp"
#include "ranking/ranking_config.hpp"
#include "ranking/ranking_service.hpp"
#include "ranking/ranking_sync.hpp"
