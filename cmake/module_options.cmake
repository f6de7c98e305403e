# The options every gauge module is compiled and linked with, read by the
# cross build of the shipped modules (gauges/CMakeLists.txt) and by gauge-build
# (builder/CMakeLists.txt), which runs the same compiler on a described gauge.
# The linker script, gauges/module.ld, is added by each with its own path.
# -malign-data=abi: records keep the 4-byte alignment the host reads them
# at; GCC would otherwise start every record of 32 bytes or more on a
# 32-byte boundary. -falign-functions=4: the routines are a few instructions
# each, and 16-byte alignment pads them with nearly as many bytes again.
# -falign-jumps/-loops/-labels=1: the same for branch targets inside the
# callbacks, which run a few times a frame. In a small module any of this
# padding can cost a whole 512-byte file block.
# -march=pentium: the simulator runs on Pentium-class processors, which lack
# the P6 instructions (fcomi, fcmov, cmov) that the i686 default would use in
# every callback's comparisons.
set(MODULE_COMPILE_OPTIONS
    -O2 -march=pentium -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -fno-tree-loop-distribute-patterns -fno-ident
    -ffunction-sections -fdata-sections -malign-data=abi -falign-functions=4
    -falign-jumps=1 -falign-loops=1 -falign-labels=1
    -Wall -Wextra -Werror)
# The entry routine is named: otherwise the first function in the image
# silently becomes it. Relocations stay in: the host may load us anywhere.
set(MODULE_LINK_OPTIONS
    -nostdlib -nostartfiles
    -Wl,-e,_DllEntry@12
    -Wl,--enable-reloc-section -Wl,--dynamicbase
    -Wl,--gc-sections -Wl,--no-insert-timestamp
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096
    -s)

