# Writes a C++ source holding files as byte arrays, for page_assets():
#   cmake -DOUTPUT=out.cpp -DBASE=dir -DFILES=a.html,b.js -P embed_files.cmake
# Each file is served at "/" + its path under BASE.
string(REPLACE "," ";" FILES "${FILES}")
set(body "")
set(table "")
set(n 0)
foreach(file ${FILES})
    file(READ ${BASE}/${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char file${n}[] = {${bytes}0};\n")
    string(APPEND table "        {\"/${file}\", {reinterpret_cast<const char*>(file${n}), sizeof file${n} - 1}},\n")
    math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Written by cmake/embed_files.cmake from host/web/page/; do not edit.
#include \"host/web/page_assets.h\"

namespace gaugehost {

namespace {
${body}}  // namespace

const std::vector<PageAsset>& page_assets() {
    static const std::vector<PageAsset> assets = {
${table}    };
    return assets;
}

}  // namespace gaugehost
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
