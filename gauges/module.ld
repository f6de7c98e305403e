/* Section layout of a gauge module. The toolchain's default script always
   emits an import directory (its terminator alone, even with nothing
   imported); a module imports nothing, so it has none. Writable records
   live in .data, constant data and the export directory's neighbours in
   .rdata, bitmaps in .rsrc, base relocations in .reloc. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.data.*)
    *(.bss) *(.bss.*) *(COMMON)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata) *(SORT(.rdata$*)) *(.rodata) *(.rodata.*)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /* A module runs no initialisers: no C runtime calls them. A record whose
     initialiser is not constant would stay zero, so such a record fails the
     link here instead. */
  .ctors :
  {
    *(.ctors) *(.ctors.*) *(.dtors) *(.dtors.*) *(.init_array*) *(.fini_array*)
  }
  ASSERT(SIZEOF(.ctors) == 0, "a module record has a dynamic initialiser, which no one would run")
  /DISCARD/ :
  {
    *(.idata*) *(.CRT*) *(.tls*) *(.pdata*) *(.xdata*) *(.eh_frame*)
    *(.debug*) *(.drectve) *(.comment) *(.note*) *(.gnu.*)
  }
}
