#pragma once

// Everything a program that embeds barwise needs: the engine and its
// instances, price data, the embedded sample, waiting for server data, reading
// bars from CSV and writing results as CSV or JSON. A program that writes
// indicators of its own includes <barwise/framework/module.h> and the helpers
// beside it too.
#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "framework/dates.h"
#include "host/background_wait.h"
#include "host/engine.h"
#include "host/sample.h"
