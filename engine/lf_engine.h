/* The render engine's flat interface.
 *
 * The engine turns an LFSB render blob and a show time into the colours of every pixel. A frame is a
 * pure function of (blob, time, optional inputs): integer arithmetic only, no heap, no global mutable
 * state, no input or output. The same sources build the native library, the props' firmware and the
 * WebAssembly module, and every build gives the same frames bit for bit.
 *
 * Ownership: `lf_show` is a read-only view into a blob that the caller owns. `lf_show_open` fills it;
 * the blob must stay in place, unchanged, for as long as the view is used. Every function tolerates a
 * null `lf_show` pointer. An opened `lf_show` may be rendered from any number of threads at once, each
 * with its own scratch and output buffer.
 */
#ifndef STAGEHAND_ENGINE_LF_ENGINE_H
#define STAGEHAND_ENGINE_LF_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A section offset or curve reference that names nothing. */
#define LF_NONE 0xFFFFFFFFu

/* Bit of lf_engine_features(): script effects are compiled in. */
#define LF_FEATURE_SCRIPT 1u

/* Bit of the lf_show_open flags: check the blob's CRC-32. */
#define LF_OPEN_VERIFY_CRC 1u

/* Results of lf_show_open. */
#define LF_OK 0
#define LF_ERR_NULL (-1)    /* null show or data pointer */
#define LF_ERR_SIZE (-2)    /* blob smaller than the header or than its total_size */
#define LF_ERR_MAGIC (-3)   /* bytes 0..3 are not "LFSB" */
#define LF_ERR_VERSION (-4) /* version other than 1 */
#define LF_ERR_HEADER (-5)  /* header_size, pixel_count or layer_count out of range */
#define LF_ERR_BOUNDS (-6)  /* section table or a section out of bounds */
#define LF_ERR_MISSING (-7) /* a required section is missing */
#define LF_ERR_CRC (-8)     /* CRC-32 mismatch (only with LF_OPEN_VERIFY_CRC) */
#define LF_ERR_CONTENT (-9) /* invalid section content */

/* One opened blob. Filled by lf_show_open and never changed afterwards; all zero after a failed open.
 * Offsets are from the start of the blob; an offset of 0 means the section is absent or empty. */
typedef struct lf_show {
  const uint8_t* data; /* start of the blob */
  uint32_t size;       /* the header's total_size */
  uint32_t show_id;
  uint32_t build_id;
  uint32_t duration_ms;
  uint32_t clip_count;
  uint32_t max_clip_len_ms; /* largest end_ms - start_ms over all clips, computed at open */
  uint16_t pixel_count;
  uint16_t layer_count;
  uint16_t flags;
  uint16_t fps_hint;
  uint16_t device_slot;
  uint16_t min_column_rate_hz;
  uint32_t off_layers;
  uint32_t off_clips;
  uint32_t off_params;
  uint32_t off_curves;
  uint32_t off_patterns;
  uint32_t off_pictures;
  uint32_t off_palettes;
  uint32_t off_master;
  uint32_t off_meta;
  uint32_t len_params;
  uint32_t len_curves;
  uint32_t len_patterns;
  uint32_t len_pictures;
  uint32_t len_palettes;
  uint32_t len_meta;
} lf_show;

/* Optional per-frame inputs. A null pointer or angle_valid 0 gives the frame of the call without inputs. */
typedef struct lf_inputs {
  uint32_t angle_q16;  /* low 16 bits: 0..65535 is one turn; 0 = LED run pointing up, clockwise */
  uint8_t angle_valid; /* 0 or 1 */
  uint8_t reserved[3]; /* 0 */
} lf_inputs;

/* Standard reflected CRC-32 (IEEE) continuing from `seed`: lf_crc32(b, n2, lf_crc32(a, n1, 0)) is the
 * CRC of a followed by b. A null `data` returns `seed` unchanged. */
uint32_t lf_crc32(const uint8_t* data, uint32_t len, uint32_t seed);

/* FNV-1a 32 (offset basis 0x811C9DC5, prime 0x01000193). A null `data` hashes as empty. */
uint32_t lf_fnv1a32(const uint8_t* data, uint32_t len);

/* NUL-terminated version text of this engine. */
const char* lf_engine_version(void);

/* Feature bit mask (LF_FEATURE_SCRIPT). */
uint32_t lf_engine_features(void);

/* sizeof(lf_show) and sizeof(lf_inputs) in this build, so that a binding can prove it agrees. */
uint32_t lf_show_sizeof(void);
uint32_t lf_inputs_sizeof(void);

/* Validates the first `size` bytes at `data` completely and fills `show`; 0 or an LF_ERR_ code.
 * flags bit 0 (LF_OPEN_VERIFY_CRC) checks the CRC-32. With a null show or data nothing is written;
 * any other failure leaves `show` all zero. */
int32_t lf_show_open(lf_show* show, const uint8_t* data, uint32_t size, uint32_t flags);

/* Header values of an opened show; 0 for a null show. */
uint32_t lf_show_pixel_count(const lf_show* show);
uint32_t lf_show_duration_ms(const lf_show* show);
uint32_t lf_show_build_id(const lf_show* show);
uint32_t lf_show_show_id(const lf_show* show);
uint32_t lf_show_fps_hint(const lf_show* show);
uint32_t lf_show_min_column_rate_hz(const lf_show* show);
uint32_t lf_show_clip_count(const lf_show* show);

/* The rounded-up largest columns-per-revolution of the show's angle-locked picture clips, 0 when there
 * are none. */
uint32_t lf_show_max_cols_per_rev(const lf_show* show);

/* Bytes of scratch the renderer needs: 12 per pixel. The scratch must be aligned for 16-bit access;
 * it holds nothing between calls. */
uint32_t lf_scratch_size(uint32_t pixel_count);

/* Renders the frame at show time `t_us` (microseconds) into `out`: pixel_count x 3 values in pixel order,
 * R, G, B. 16-bit channels are full scale 65535; 8-bit channels are (c16 + 128) / 257. Nothing is written
 * when show, its data, out or scratch is null. Negative times give black. */
void lf_render16(const lf_show* show, int64_t t_us, uint16_t* out, void* scratch);
void lf_render8(const lf_show* show, int64_t t_us, uint8_t* out, void* scratch);
void lf_render16_ex(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint16_t* out, void* scratch);
void lf_render8_ex(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint8_t* out, void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* STAGEHAND_ENGINE_LF_ENGINE_H */
