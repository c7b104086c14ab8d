# Makes the release from the linked program, run as `cmake -P` by the
# release target: the program without its debug information and without
# its symbol table (both go to a file of their own beside it), signed where
# a certificate is given, a zip of it with the texts for its users, and
# SHA256SUMS over the zip and the program. Every byte depends only on the
# sources and the commit's time (SOURCE_DATE_EPOCH where set), so that
# anyone can check a release by building it again.
#
# The release is made whole in a folder of its own, OUTPUT_DIR.new, and only
# then takes the place of OUTPUT_DIR: a release that fails at any step
# leaves the one before it byte for byte.
#
# Takes PROGRAM, OUTPUT_DIR, PACKAGE_NAME, TEXTS (a list), OBJCOPY,
# SOURCE_DIR and SIGN_SCRIPT. The certificate to sign with, if any, is the
# PKCS#12 file that BATCHUNINST_RELEASE_SIGNING_PFX names in the environment
# of this one call (scripts/release.sh --sign sets it); SIGN_SCRIPT reads its
# password from BATCHUNINST_SIGNING_PASSWORD.
cmake_minimum_required(VERSION 3.18)

set(new "${OUTPUT_DIR}.new")
set(old "${OUTPUT_DIR}.old")

# Every failure ends here: the unfinished release goes, the last one stays.
function(fail text)
  file(REMOVE_RECURSE "${new}")
  message(FATAL_ERROR "${text}\nNo release made; ${OUTPUT_DIR} is left as it was.")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    fail("Failed: ${command}")
  endif()
endfunction()

# A release stopped between the two renames at the end left the last one as
# OUTPUT_DIR.old: it is put back before anything else.
if(NOT EXISTS "${OUTPUT_DIR}" AND IS_DIRECTORY "${old}")
  file(RENAME "${old}" "${OUTPUT_DIR}")
  message(STATUS "Put back the release in ${OUTPUT_DIR} from ${old}, where a stopped release left it")
endif()
file(REMOVE_RECURSE "${new}" "${old}")

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR epoch STREQUAL "")
    fail("No commit to take the release's time from: set SOURCE_DATE_EPOCH")
  endif()
endif()

set(pfx "$ENV{BATCHUNINST_RELEASE_SIGNING_PFX}")
if(NOT pfx STREQUAL "" AND (NOT EXISTS "${pfx}" OR IS_DIRECTORY "${pfx}"))
  fail("No certificate to sign with at ${pfx}")
endif()

set(stage "${new}/stage")
set(folder "${stage}/${PACKAGE_NAME}")
file(MAKE_DIRECTORY "${folder}")

# The debug information and the symbol table go to batchuninst.exe.debug;
# the program keeps neither, only the debug file's name and checksum (its
# .gnu_debuglink), so that a debugger finds the file beside it. The time
# stamp that objcopy writes into the PE header is the commit's.
set(program "${folder}/batchuninst.exe")
set(debug "${new}/batchuninst.exe.debug")
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
  "${OBJCOPY}" --only-keep-debug "${PROGRAM}" "${debug}")
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
  "${OBJCOPY}" --strip-all --add-gnu-debuglink=${debug} "${PROGRAM}" "${program}")
if(NOT pfx STREQUAL "")
  run(bash "${SIGN_SCRIPT}" "${pfx}" "${program}" "${program}.signed")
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
set(zip "${new}/${PACKAGE_NAME}.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q "${zip}" ${paths}
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE failed)
if(failed)
  fail("Failed to zip the release (is zip installed?)")
endif()

file(COPY "${program}" DESTINATION "${new}")
file(REMOVE_RECURSE "${stage}")
file(SHA256 "${zip}" zipHash)
file(SHA256 "${new}/batchuninst.exe" programHash)
file(WRITE "${new}/SHA256SUMS"
  "${zipHash}  ${PACKAGE_NAME}.zip\n${programHash}  batchuninst.exe\n")

# Whole now: it takes the last one's place.
if(EXISTS "${OUTPUT_DIR}")
  file(RENAME "${OUTPUT_DIR}" "${old}")
endif()
file(RENAME "${new}" "${OUTPUT_DIR}")
file(REMOVE_RECURSE "${old}")
if(pfx STREQUAL "")
  message(STATUS "Release (unsigned): ${OUTPUT_DIR}/${PACKAGE_NAME}.zip")
else()
  message(STATUS "Release (signed with ${pfx}): ${OUTPUT_DIR}/${PACKAGE_NAME}.zip")
endif()
