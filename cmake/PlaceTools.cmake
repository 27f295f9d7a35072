# Fills the tools folder beside the executable: Debian's ffmpeg and the
# upscaler with its models, both from where scripts/setup put them.
file(MAKE_DIRECTORY ${DEST})
if(EXISTS ${FFMPEG})
  file(CREATE_LINK ${FFMPEG} ${DEST}/ffmpeg SYMBOLIC)
  # ffprobe comes with ffmpeg and lives beside it.
  get_filename_component(_fl_ffmpeg_dir ${FFMPEG} DIRECTORY)
  if(EXISTS ${_fl_ffmpeg_dir}/ffprobe)
    file(CREATE_LINK ${_fl_ffmpeg_dir}/ffprobe ${DEST}/ffprobe SYMBOLIC)
  endif()
else()
  message(WARNING "ffmpeg not found at ${FFMPEG}: run scripts/setup")
endif()
if(EXISTS ${TOOLS_CACHE}/realesrgan-ncnn-vulkan)
  # Links, so the 12 MB model files are not copied into every build.
  file(CREATE_LINK ${TOOLS_CACHE}/realesrgan-ncnn-vulkan ${DEST}/realesrgan-ncnn-vulkan SYMBOLIC)
  file(REMOVE ${DEST}/models)
  file(CREATE_LINK ${TOOLS_CACHE}/models ${DEST}/models SYMBOLIC)
else()
  message(WARNING "realesrgan-ncnn-vulkan not found in ${TOOLS_CACHE}: run scripts/setup")
endif()
