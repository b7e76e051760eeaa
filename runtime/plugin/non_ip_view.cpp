/* Readers of a non-IP frame's Ethernet header over its single data segment. */
#include "nv/nv_non_ip.h"
#include "nv/rte_mbuf.h"

namespace {

constexpr uint16_t kEthernetHeader = 14;

/* The frame's data when it is one segment of at least minimum bytes. */
const uint8_t *frame_data(const nv_non_ip_view *view, uint16_t minimum) {
    if (view == nullptr || view->frame == nullptr) return nullptr;
    const rte_mbuf *frame = view->frame;
    if (frame->nb_segs != 1 || frame->buf_addr == nullptr || frame->data_len < minimum) return nullptr;
    return static_cast<const uint8_t *>(frame->buf_addr) + frame->data_off;
}

} /* namespace */

uint16_t nv_non_ip_view_ether_type(const nv_non_ip_view *view) {
    const uint8_t *data = frame_data(view, kEthernetHeader);
    return data != nullptr ? static_cast<uint16_t>(data[12] << 8 | data[13]) : 0;
}

const uint8_t *nv_non_ip_view_dst_mac(const nv_non_ip_view *view) { return frame_data(view, kEthernetHeader); }

const uint8_t *nv_non_ip_view_src_mac(const nv_non_ip_view *view) {
    const uint8_t *data = frame_data(view, kEthernetHeader);
    return data != nullptr ? data + 6 : nullptr;
}

const uint8_t *nv_non_ip_view_payload(const nv_non_ip_view *view) {
    const uint8_t *data = frame_data(view, kEthernetHeader + 1);
    return data != nullptr ? data + kEthernetHeader : nullptr;
}

uint16_t nv_non_ip_view_payload_len(const nv_non_ip_view *view) {
    const uint8_t *data = frame_data(view, 0);
    if (data == nullptr || view->frame->data_len < kEthernetHeader) return 0;
    return static_cast<uint16_t>(view->frame->data_len - kEthernetHeader);
}

uint16_t nv_non_ip_view_frame_len(const nv_non_ip_view *view) {
    return view != nullptr && view->frame != nullptr ? static_cast<uint16_t>(view->frame->pkt_len) : 0;
}

nv_non_ip_io nv_non_ip_view_io(const nv_non_ip_view *view) {
    if (view == nullptr) return nv_non_ip_io{};
    return nv_non_ip_io{view->frame, view->ingress_port, view->queue_id};
}

uint16_t nv_non_ip_io_ingress_port(const nv_non_ip_io *io) { return io != nullptr ? io->ingress_port : 0; }

uint16_t nv_non_ip_io_queue_id(const nv_non_ip_io *io) { return io != nullptr ? io->queue_id : 0; }
