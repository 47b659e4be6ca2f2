#pragma once
// The OS layer object through which the engine reaches the machine for the
// frame sleep, presenting and the screen reset; the rest of its operations
// come with the parts of the game that need them.
class vlos {
public:
    virtual ~vlos() = default;
    virtual void sleep(int ms) = 0;
    virtual void present() = 0;
    virtual void reset_screen(bool first, bool before) = 0;
};

class win_vlos : public vlos {
public:
    void sleep(int ms) override;
    void present() override;
    void reset_screen(bool first, bool before) override;

    void* m_savedInputContext = nullptr;
    int m_lastImeX = 0;
    int m_lastImeY = 0;
};

extern vlos* g_Os;
