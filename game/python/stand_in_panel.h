#pragma once
// The root panels the scripts get until the widget toolkit exists: a name
// and a position, reached by scripts only through their handles.
#include <string>

namespace gamepy {

struct stand_in_panel {
    std::string name;
    int x = 0;
    int y = 0;
};

}  // namespace gamepy
