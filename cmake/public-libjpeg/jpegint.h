// Stands in front of libjpeg's private header in every build: upstream libjpeg-turbo does not
// install it, and its structures change between versions. Only jpeglib.h and jerror.h may be used.
#error "jpegint.h is libjpeg's private header; use the public interface of jpeglib.h"
