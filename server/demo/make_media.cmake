# Makes the demo catalogue's media from catalogue.json.in: a spoken title
# followed by a tone for every song (espeak-ng, encoded to MP3 by ffmpeg),
# PNG covers, avatars and a QR picture (the signed installer is made apart).
# Variables: TEMPLATE, OUT, FFMPEG, ESPEAK, CONVERT, FONT (a font file).

file(READ "${TEMPLATE}" catalogue)
file(MAKE_DIRECTORY "${OUT}/audio" "${OUT}/covers" "${OUT}/avatars" "${OUT}/files" "${OUT}/tmp")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demo catalogue: ${ARGV0} failed (${rc}): ${err}")
  endif()
endfunction()

set(colours "#c0392b" "#2980b9" "#27ae60" "#8e44ad" "#d35400" "#16a085" "#2c3e50" "#f39c12" "#7f8c8d" "#e84393" "#0984e3" "#6c5ce7")

function(draw_picture file size colour label)
  run("${CONVERT}" -size ${size}x${size} "gradient:${colour}-#1e272e" -font "${FONT}" -fill white -pointsize 36 -gravity center
      -annotate +0+0 "${label}" "PNG24:${file}")
endfunction()

string(JSON song_count LENGTH "${catalogue}" songs)
math(EXPR last "${song_count} - 1")
foreach(i RANGE ${last})
  string(JSON id GET "${catalogue}" songs ${i} id)
  string(JSON speech GET "${catalogue}" songs ${i} speech)
  string(JSON tone GET "${catalogue}" songs ${i} toneHz)
  math(EXPR c "${i} % 12")
  list(GET colours ${c} colour)
  run("${ESPEAK}" -v cmn -s 150 -w "${OUT}/tmp/${id}.wav" "${speech}")
  # Called directly: the filter graph holds semicolons, which a function's
  # argument list would split.
  execute_process(COMMAND "${FFMPEG}" -nostdin -loglevel error -y -i "${OUT}/tmp/${id}.wav"
      -f lavfi -i "sine=frequency=${tone}:duration=12:sample_rate=44100"
      -filter_complex "[0:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo[s];[1:a]volume=0.25,aformat=sample_fmts=fltp:channel_layouts=stereo[t];[s][t]concat=n=2:v=0:a=1[out]"
      -map "[out]" -c:a libmp3lame -b:a 128k "${OUT}/audio/${id}.mp3"
      RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demo catalogue: ffmpeg failed (${rc}): ${err}")
  endif()
  math(EXPR n "${i} + 1")
  draw_picture("${OUT}/covers/${id}.png" 256 "${colour}" "Kelvo Demo ${n}")
endforeach()

string(JSON playlist_count LENGTH "${catalogue}" playlists)
math(EXPR last "${playlist_count} - 1")
foreach(i RANGE ${last})
  string(JSON id GET "${catalogue}" playlists ${i} id)
  math(EXPR c "(${i} * 5) % 12")
  list(GET colours ${c} colour)
  draw_picture("${OUT}/covers/playlist-${id}.png" 256 "${colour}" "List ${id}")
endforeach()

string(JSON user_count LENGTH "${catalogue}" users)
math(EXPR last "${user_count} - 1")
foreach(i RANGE ${last})
  string(JSON id GET "${catalogue}" users ${i} id)
  math(EXPR c "(${i} * 7) % 12")
  list(GET colours ${c} colour)
  run("${CONVERT}" -size 64x64 "xc:${colour}" -font "${FONT}" -fill white -pointsize 18 -gravity center -annotate +0+0 "${i}"
      "PNG24:${OUT}/avatars/${id}.png")
endforeach()

run("${CONVERT}" -size 21x21 pattern:checkerboard -scale 210x210 -bordercolor white -border 20 "PNG8:${OUT}/qr.png")
file(REMOVE_RECURSE "${OUT}/tmp")
file(WRITE "${OUT}/media.stamp" "")
