#pragma once
// The in-game update: the game program's build of the update engine (no pack
// writer, never replacing its own program or renderer), its settings record
// filled from init\autoupdate_server.ini, and the start behind the scripts.
//
// One engine runs at a time: a start while a run is under way is refused. At
// exit stop_autoupdate aborts the run and joins its thread. The engine never
// touches the game's pack layer (that layer belongs to the main thread): it
// reaches files only through stateless file functions, and it keeps the
// game's crash settings instead of installing its own.
#include "download/autoupdate/autoupdate.h"
#include "download/in_game_update.h"

#include <string>
#include <string_view>

namespace zek {
class ini_file;
struct ini_section;
}  // namespace zek

namespace game_update {

// The utility object the game's engine is handed (the launcher's interface,
// over the game's own reading-side file functions).
zek_dll::zek_utility* engine_utility();

class game_autoupdate_class : public autoupdate::autoupdate_class {
public:
    game_autoupdate_class();

    bool run_thread() override;
    bool check_pack() override;
    bool check_pack_crc() override;
    bool update_local_crc() override;
    bool compare_crc(int pass) override;
    bool local_samecrc(const autoupdate::crc_entry& e, bool trace, int pass) override;
    bool pack_list() override;

protected:
    autoupdate::fetch_context fetch_ctx() override;
};

}  // namespace game_update

// The process-wide settings record the engine copies when it starts.
autoupdate::autoupdate_param& update_settings();

// The first section of the file whose name has the same bytes, or null.
const zek::ini_section* find_ini_section(const zek::ini_file& ini, std::string_view name);

// Fills update_settings from init\autoupdate_server.ini (section, else
// "main") and the built-in defaults.
void read_update_config(const std::string& section, const std::string& path_name);

// The engine of the latest start, or null. The scripts' go-ahead and status
// act on it (main thread).
game_update::game_autoupdate_class* current_update_engine();
