// A shared library without the pack library's export (a wrong or damaged
// library file in the program folder).
extern "C" int not_the_pack_library() { return 7; }
