# Writes the text file IN as a C string constant named NAME to OUT.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# Keep lines short: break the literal every 64 bytes.
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){64})" "\\1\"\n\"" escaped "${escaped}")
file(WRITE "${OUT}" "static const char ${NAME}[] =\n\"${escaped}\";\n")
