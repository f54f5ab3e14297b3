# Checks that a part of the program includes nothing of the parts above it:
# what it needs of them goes through an interface it declares and they
# implement. FOLDER: the part (below ROOT); ABOVE: a regular expression of
# the include paths it may not name; WHAT: the rule, for the message.
# The register includes nothing of the shell (the port the shell implements),
# and the register's engine nothing of the link, the printing or the CSV.
file(GLOB_RECURSE files ${ROOT}/${FOLDER}/*.h ${ROOT}/${FOLDER}/*.cpp)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${ABOVE})")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${ROOT} ${file})
    list(APPEND found "${name}: ${line}")
  endforeach()
endforeach()
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "${WHAT}:\n${found}")
endif()
