// Leaks the leak checker does not report in the test programs, each a
// function name of a stack that allocated the leaked block. Linked into every
// test program; read only by a build with AddressSanitizer.
//
// tb_invalidate_phys_page_fast: the processor emulator of the image engine
// (libunicorn 2.0.1) allocates a bitmap of translated code for each guest
// page that is written while it holds translated code (the images' data
// shares pages with their code), and uc_close does not free those bitmaps:
// 512 bytes per such page per emulator, inside the library, after the
// engine has closed it.
extern "C" const char *__lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }
