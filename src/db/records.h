// The records of the database commands, as the data model declares them.
#pragma once

#include "model/database.h"
