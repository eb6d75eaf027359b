# The names the module exports, on both platforms: the Linux version script
# (exports.map.in) and the Windows .def (tessaline.def.in) are generated
# from these two lists by module/CMakeLists.txt.

# The COM entry points (module_entry.cpp).
set(TL_COM_ENTRY_POINTS
  DllGetClassObject
  DllCanUnloadNow
  DllRegisterServer
  DllUnregisterServer
)

# libopus's decoder functions, under libopus's own names, taken from the
# statically linked libopus.
set(TL_OPUS_DECODER_EXPORTS
  opus_decode
  opus_decode_float
  opus_decoder_create
  opus_decoder_ctl
  opus_decoder_destroy
  opus_decoder_get_nb_samples
  opus_decoder_get_size
  opus_decoder_init
  opus_get_version_string
  opus_multistream_decode
  opus_multistream_decode_float
  opus_multistream_decoder_create
  opus_multistream_decoder_ctl
  opus_multistream_decoder_destroy
  opus_multistream_decoder_get_size
  opus_multistream_decoder_init
  opus_packet_get_bandwidth
  opus_packet_get_nb_channels
  opus_packet_get_nb_frames
  opus_packet_get_nb_samples
  opus_packet_get_samples_per_frame
  opus_packet_parse
  opus_pcm_soft_clip
  opus_strerror
)
