// Fallnote: started by the crash guard with the dump and the log to send.
#include "crash_reporter/fallnote_app.h"

int main(int argc, char** argv) {
    fallnote::CFallnoteApp app(fallnote::command_line(argc, argv));
    app.InitInstance();
    return 0;
}
