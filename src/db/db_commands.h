// Installs the database commands in the application's command table:
// test_database_connection, load_database_tables and preview_database_data,
// each run as a task, decoding its arguments with the exact argument
// failure texts and answering with its result record.
#pragma once

#include "command/command_registry.h"

namespace dv::db {

void register_db_commands(CommandRegistry& registry);

}  // namespace dv::db
