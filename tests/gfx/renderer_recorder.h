/*
 * Turns each renderer call into one line of text and returns an answer the test can set
 * beforehand, so the whole sequence, arguments included, can be compared with a list of strings.
 * The overrides build the line and pass it to note(), which appends it to calls and hands the
 * answer back.
 */
#pragma once
// A stand-in for the renderer library that records the calls it gets.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/gfx/glbridge.h"

namespace gfx_test {

class RendererRecorder : public gfx::RendererCalls {
public:
    // The destructor installs null, not whatever was set before, so recorders must not overlap,
    // and objects that make renderer calls when destroyed have to go first.
    RendererRecorder() { gfx::set_renderer_calls(this); }
    ~RendererRecorder() override { gfx::set_renderer_calls(nullptr); }

    int gl_regist_font(int font, int extra, int width, int height) override {
        return note("regist_font " + nums({font, extra, width, height}), 0);
    }
    int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip) override {
        return note("creategrid " + nums({width, height, cols, rows, flip ? 1 : 0}), grid_id);
    }
    int gl_mesh_setaction(int id, const char* action, int duration) override {
        return note("setaction " + std::to_string(id) + " " + action + " " + std::to_string(duration), 0);
    }
    int gl_mesh_isend(int id) override {
        const int answer = isend_answers.empty() ? 1 : isend_answers.front();
        if (!isend_answers.empty()) isend_answers.erase(isend_answers.begin());
        return note("isend " + std::to_string(id), answer);
    }
    int gl_mesh_delete(int id) override { return note("delete " + std::to_string(id), 0); }

    std::vector<std::string> calls;
    int grid_id = 7;                 // what creategrid answers
    std::vector<int> isend_answers;  // answered in turn; 1 once used up

private:
    int note(std::string call, int answer) {
        calls.push_back(std::move(call));
        return answer;
    }
    static std::string nums(std::initializer_list<int> v) {
        std::string s;
        // The space goes before each number but the first: {7, 2} gives "7 2".
        for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
        return s;
    }
};

}  // namespace gfx_test
