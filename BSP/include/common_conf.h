// Build-time I/O configuration of the board's devices.
#ifndef COMMON_CONF_H
#define COMMON_CONF_H

// I/O methods
#define POOLING   1
#define INTERRUPT 2
#define DMA       3

#define UART0_BAUD_RATE 115200
#define UART0_IO_METHOD POOLING
#define UART0_FIFO_SIZE 256  // unused by the polled driver

#define KEYPAD_IO_METHOD POOLING
#define KEYPAD_FIFO_SIZE 256  // unused by the polled driver

#define TS_IO_METHOD POOLING  // touch screen: no driver
#define TS_FIFO_SIZE 256

#define ADC_IO_METHOD POOLING  // A/D converter: no driver
#define ADC_FIFO_SIZE 256

#define IIC_BAUD_RATE 250000  // IIC bus: no driver

#endif /* COMMON_CONF_H */
