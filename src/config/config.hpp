#pragma once
// The settings as a whole: the record, its file form, the store and the shared holder.
#include "config/config_json.hpp"
#include "config/config_store.hpp"
#include "config/settings.hpp"
#include "config/shared_config.hpp"
