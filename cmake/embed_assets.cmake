# Writes a C++ source that places each asset's bytes in the binary with .incbin.
# The content hash of every file is written into the source, so a compiler cache
# never hands back an object built from an older asset.
# Inputs: OUT (the source to write), ASSETS (symbol=path pairs separated by "|"), BASE (the
# directory the compiler runs in: the paths are written relative to it, so that a clone in another
# folder writes the same source and hits the compiler cache).
set(text "// Generated at build time: the embedded page and scripts.\n#include <string_view>\n\n")
string(REPLACE "|" ";" ASSETS "${ASSETS}")
foreach(pair IN LISTS ASSETS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 sym)
  list(GET parts 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "asset ${path} is missing")
  endif()
  file(SHA256 "${path}" hash)
  file(RELATIVE_PATH path "${BASE}" "${path}")
  string(APPEND text
    "// ${sym}: sha256 ${hash}\n"
    "__asm__(\".section .rodata\\n.balign 16\\n.global qvr_asset_${sym}_begin\\n"
    "qvr_asset_${sym}_begin:\\n.incbin \\\"${path}\\\"\\n"
    ".global qvr_asset_${sym}_end\\nqvr_asset_${sym}_end:\\n.byte 0\\n.previous\\n\");\n"
    "extern \"C\" const char qvr_asset_${sym}_begin[];\n"
    "extern \"C\" const char qvr_asset_${sym}_end[];\n"
    "namespace tracker::assets {\n"
    "std::string_view ${sym}() { return {qvr_asset_${sym}_begin, static_cast<size_t>(qvr_asset_${sym}_end - qvr_asset_${sym}_begin)}; }\n"
    "}\n\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
