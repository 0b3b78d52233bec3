from rtsp.responder import main

main()
