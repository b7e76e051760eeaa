#pragma once

#define NV_DPI_PROGRAM "nv-dpi"
#define NV_DPI_VERSION "0.1.8-rc.33"
