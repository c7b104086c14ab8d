# Makes the release from the linked program, run as `cmake -P` by the
# release target: the program without its debug information (which goes to
# a file of its own beside it), signed where a certificate is given, a zip
# of it with the texts for its users, and SHA256SUMS over the zip and the
# program. Every byte depends only on the sources and the commit's time
# (SOURCE_DATE_EPOCH where set), so that anyone can check a release by
# building it again.
#
# Takes PROGRAM, OUTPUT_DIR, PACKAGE_NAME, TEXTS (a list), OBJCOPY,
# SOURCE_DIR, and optionally SIGNING_PFX and SIGN_SCRIPT.
cmake_minimum_required(VERSION 3.18)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR epoch STREQUAL "")
    message(FATAL_ERROR "No commit to take the release's time from: set SOURCE_DATE_EPOCH")
  endif()
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Failed: ${command}")
  endif()
endfunction()

set(stage "${OUTPUT_DIR}/stage")
set(folder "${stage}/${PACKAGE_NAME}")
file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${folder}")

# The time stamp that objcopy writes into the PE header is the commit's.
set(program "${folder}/batchuninst.exe")
set(debug "${OUTPUT_DIR}/batchuninst.exe.debug")
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
  "${OBJCOPY}" --only-keep-debug "${PROGRAM}" "${debug}")
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
  "${OBJCOPY}" --strip-debug --add-gnu-debuglink=${debug} "${PROGRAM}" "${program}")
if(SIGNING_PFX)
  run(bash "${SIGN_SCRIPT}" "${SIGNING_PFX}" "${program}" "${program}.signed")
  file(RENAME "${program}.signed" "${program}")
endif()

set(entries batchuninst.exe)
foreach(text IN LISTS TEXTS)
  file(COPY "${text}" DESTINATION "${folder}")
  get_filename_component(name "${text}" NAME)
  list(APPEND entries ${name})
endforeach()

# Entries in a fixed order, with the commit's time, the same mode and no
# owner: zip -X leaves out the extra fields that hold owners and exact times.
set(paths)
foreach(entry IN LISTS entries)
  set(path "${folder}/${entry}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(touch -d "@${epoch}" "${path}")
  list(APPEND paths "${PACKAGE_NAME}/${entry}")
endforeach()
set(zip "${OUTPUT_DIR}/${PACKAGE_NAME}.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q "${zip}" ${paths}
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Failed to zip the release (is zip installed?)")
endif()

file(COPY "${program}" DESTINATION "${OUTPUT_DIR}")
file(REMOVE_RECURSE "${stage}")
file(SHA256 "${zip}" zipHash)
file(SHA256 "${OUTPUT_DIR}/batchuninst.exe" programHash)
file(WRITE "${OUTPUT_DIR}/SHA256SUMS"
  "${zipHash}  ${PACKAGE_NAME}.zip\n${programHash}  batchuninst.exe\n")
message(STATUS "Release: ${zip}")
