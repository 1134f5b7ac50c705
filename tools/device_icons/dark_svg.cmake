# Writes the dark look's version of a device-class picture: the light look's
# outline ink and body fills of IN exchanged for light ink and dark fills, the
# accent colours kept, into OUT.
#   cmake -DIN=<light.svg> -DOUT=<dark.svg> -P dark_svg.cmake
file(READ "${IN}" text)
string(TOLOWER "${text}" lower)
string(FIND "${lower}" "#34495e" ink)
if(ink EQUAL -1)
  message(FATAL_ERROR "${IN} does not draw in the outline ink #34495e")
endif()
# Light colour, dark colour: outline ink, device bodies, the unknown disc.
set(pairs "#34495e" "#dde4ec" "#d6e6f7" "#1e3550" "#e5e8eb" "#3a424b")
list(LENGTH pairs n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET pairs ${i} from)
  list(GET pairs ${j} to)
  string(TOUPPER "${from}" upper_from)
  string(REPLACE "${from}" "${to}" text "${text}")
  string(REPLACE "${upper_from}" "${to}" text "${text}")
endforeach()
file(WRITE "${OUT}" "${text}")
