// A protocol client on the fake device and the fake clock, for the fuzz targets: no receive
// thread, no real pauses. Its owner takes each hand-over at once, on the caller's thread, as the
// protocol thread would while the receive thread waits.
#pragma once

#include <memory>

#include "protocol/serial_client1.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_device.h"

namespace wick::fuzz {

class Owner : public PortOwner {
 public:
  bool SendMessage(uint32_t message, uintptr_t, CSockRS232C1* port, std::stop_token) override {
    if (message != WM_DATAREADY || client == nullptr) {
      return false;
    }
    uint8_t held[RX_BUFFER_SIZE];
    const uint32_t count = port->GetRxData(held);
    client->OnReceive(held, count);
    return true;
  }
  CSerialClient1* client = nullptr;
};

struct FuzzClient {
  explicit FuzzClient(bool open = true) {
    line->keepWritten = false;
    owner.client = &client;
    client.m_pOwner = &owner;
    client.InitPort(RX_BUFFER_SIZE);
    if (open) {
      client.OpenPort(platform::BoxLineSettings(), "COM1");
    }
  }
  std::shared_ptr<test::FakeLine> line = std::make_shared<test::FakeLine>();
  test::FakeSerialDevices devices{line};
  test::FakeClock clock;
  Owner owner;
  CSerialClient1 client{devices, clock};
};

}  // namespace wick::fuzz
