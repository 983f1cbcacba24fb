# Installs mermaid-cli from the npm registry into DEST exactly as package-lock.json pins it (npm
# checks every package against the lock's sha512 integrity). Puppeteer's own browser is not
# fetched: the check runs on Debian's chromium. A failed fetch only warns, so a developer without
# the registry can still build; the render test then skips there and fails in CI.
#
# cmake -DNPM=<npm> -DSOURCE=<this folder> -DDEST=<install folder> -DSTAMP=<file> -P fetch.cmake
file(MAKE_DIRECTORY ${DEST})
foreach(name package.json package-lock.json render.mjs)
  configure_file(${SOURCE}/${name} ${DEST}/${name} COPYONLY)
endforeach()
set(ENV{PUPPETEER_SKIP_DOWNLOAD} 1)
# The registry now and then drops a connection in the middle of some 260 packages: a few tries,
# further apart each time, and what npm said on the last one is kept beside the install so the
# render test can print it.
file(REMOVE ${DEST}/npm-failure.txt)
foreach(pause 0 10 30)
  if(pause GREATER 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep ${pause})
  endif()
  execute_process(
    COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${DEST}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(result EQUAL 0 AND EXISTS ${DEST}/node_modules/@mermaid-js/mermaid-cli/package.json)
    break()
  endif()
endforeach()
if(result EQUAL 0 AND EXISTS ${DEST}/node_modules/@mermaid-js/mermaid-cli/package.json)
  file(TOUCH ${STAMP})
else()
  file(WRITE ${DEST}/npm-failure.txt "npm ci exited with ${result}\n${output}\n${errors}")
  message(WARNING "Couldn't install mermaid-cli with npm (${result}): ${errors}")
endif()
